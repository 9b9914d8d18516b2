#pragma once

#include <QString>

namespace zerlin {

// The title of every message box of the scheduler.
inline QString promptTitle()
{
    return QStringLiteral("提示");
}

// The modal message boxes the scheduler shows. The window answers them with
// real message boxes; tests answer them from a script, so nothing blocks.
class Prompter
{
public:
    enum class Answer {
        Yes,
        No,
        Cancel
    };

    virtual ~Prompter() = default;

    // A message with an OK button.
    virtual void inform(const QString &title, const QString &text) = 0;
    // OK and Cancel: true for OK; closing the box counts as Cancel.
    virtual bool confirm(const QString &title, const QString &text) = 0;
    // Yes, No and Cancel; closing the box counts as Cancel.
    virtual Answer question(const QString &title, const QString &text) = 0;
};

} // namespace zerlin
