#pragma once

#include "control_request.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// How zerlinctl shows an answer: aligned text for a person or the answer
// as one JSON document for a script, and which exit status it means.
namespace zerlin::ctl {

enum class Colour {
    None,
    Green,  // on, open, answering
    Red,    // off
    Yellow, // unknown, silent, lost, closed
    Bold,   // headings
};

struct Cell
{
    QString text;
    Colour colour = Colour::None;
};

// Columns two spaces apart, each as wide as its widest cell on a terminal
// (CJK characters take two places); colour codes only with `colour`.
QString renderTable(const QList<QList<Cell>> &rows, bool colour);

// Terminal places the text takes.
int displayWidth(const QString &text);

struct Output
{
    QString out;                    // for standard output
    std::optional<QString> problem; // for standard error, after "zerlinctl: "
    int exitStatus = 0;
};

Output formatAnswer(const control::Request &request, const QJsonObject &answer, bool json,
                    bool colour);

// Whether standard output gets colours: on a terminal and without NO_COLOR.
bool wantColour(bool stdoutIsTerminal, const QByteArray &noColor);

} // namespace zerlin::ctl
