#pragma once

#include "prompter.h"

#include <QPointer>
#include <QWidget>

namespace zerlin {

// The scheduler's message boxes as real, modal QMessageBoxes with Chinese
// button captions, over whichever of the program's windows is in front.
class MessageBoxPrompter : public Prompter
{
public:
    explicit MessageBoxPrompter(QWidget *window = nullptr)
        : m_window(window)
    {}

    void setWindow(QWidget *window) { m_window = window; }

    void inform(const QString &title, const QString &text) override;
    bool confirm(const QString &title, const QString &text) override;
    Answer question(const QString &title, const QString &text) override;

private:
    QWidget *parentForBox() const;

    QPointer<QWidget> m_window;
};

} // namespace zerlin
