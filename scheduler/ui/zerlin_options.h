#pragma once

#include <QString>

class QCommandLineParser;

namespace zerlin {

// zerlin's command line: --help, --version and --schedule FILE, which has the
// window edit FILE (a service's schedule, say) instead of the usual Note.ini.
void addZerlinOptions(QCommandLineParser &parser);

// The schedule file the window edits: --schedule's file, taken from the
// folder the program was started in when relative, or else the usual Note.ini
// of a program in `programDir`.
QString scheduleFile(const QCommandLineParser &parser, const QString &programDir);

} // namespace zerlin
