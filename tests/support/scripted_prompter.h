#pragma once

#include "prompter.h"

#include <QList>
#include <QString>

// Answers the scheduler's message boxes from a script and records what they
// said, so no test ever waits on a modal box.
class ScriptedPrompter : public zerlin::Prompter
{
public:
    struct Shown
    {
        QString title;
        QString text;
    };

    void inform(const QString &title, const QString &text) override { shown.append({title, text}); }
    bool confirm(const QString &title, const QString &text) override
    {
        shown.append({title, text});
        return confirmAnswer;
    }
    Answer question(const QString &title, const QString &text) override
    {
        shown.append({title, text});
        return questionAnswer;
    }

    QString lastText() const { return shown.isEmpty() ? QString() : shown.back().text; }
    QString lastTitle() const { return shown.isEmpty() ? QString() : shown.back().title; }

    bool confirmAnswer = true;
    Answer questionAnswer = Answer::Cancel;
    QList<Shown> shown;
};
