/*
 * Declares the program's command-line options and picks from them the schedule file the window
 * edits.
 */
#include "zerlin_options.h"

#include "note_file.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace zerlin {

namespace {
const QString kScheduleOption = QStringLiteral("schedule");
}

void addZerlinOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Route scheduler for a 16-relay board on a serial line."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({kScheduleOption,
                      QStringLiteral("Edit the schedule in <file> instead of the usual Note.ini."),
                      QStringLiteral("file")});
}

QString scheduleFile(const QCommandLineParser &parser, const QString &programDir)
{
    // QFileInfo resolves a relative --schedule path against the current working directory, so
    // "s.ini" given in folder D edits D/s.ini. Without the option the path comes from
    // noteFilePath.
    if (parser.isSet(kScheduleOption))
        return QFileInfo(parser.value(kScheduleOption)).absoluteFilePath();
    return noteFilePath(programDir);
}

} // namespace zerlin
