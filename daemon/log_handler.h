#pragma once

#include <QString>
#include <QtGlobal>

class QDateTime;

namespace zerlin {

enum class LogStyle {
    Journal, // "<6>message": journald reads the priority and adds the time
    Plain    // "2026-03-01 08:30:00.000 INFO message"
};

// Journal when standard error is the stream systemd gave us (JOURNAL_STREAM
// names its device and inode), plain otherwise.
LogStyle logStyleForStandardError();

// One event as one line, without the line end; line breaks in the message
// become spaces.
QString formatLogLine(LogStyle style, QtMsgType type, const QString &message,
                      const QDateTime &time);

// Installs a Qt message handler that writes every message to standard error
// in the style above.
void installLogHandler();

} // namespace zerlin
