#include "log_handler.h"

#include <QDateTime>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace zerlin {

namespace {

LogStyle g_style = LogStyle::Plain;

// syslog priorities (sd-daemon.h): a fatal message is SD_CRIT, a critical
// one SD_ERR, a warning SD_WARNING, info SD_INFO, debug SD_DEBUG.
int priority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    return 6;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
        return "CRITICAL";
    case QtFatalMsg:
        return "FATAL";
    }
    return "INFO";
}

void writeLine(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QByteArray line =
        formatLogLine(g_style, type, message, QDateTime::currentDateTime()).toUtf8() + '\n';
    // One write per line, so that lines of a crash do not interleave.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

LogStyle logStyleForStandardError()
{
#ifdef Q_OS_UNIX
    // systemd sets JOURNAL_STREAM to "device:inode" of the stream it
    // connected; if standard error was redirected elsewhere since, the
    // priority prefix would only be noise there.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat info = {};
    if (!stream.isEmpty() && fstat(fileno(stderr), &info) == 0) {
        const QByteArray expected = QByteArray::number(quint64(info.st_dev)) + ':' +
                                    QByteArray::number(quint64(info.st_ino));
        if (stream == expected)
            return LogStyle::Journal;
    }
#endif
    return LogStyle::Plain;
}

QString formatLogLine(LogStyle style, QtMsgType type, const QString &message, const QDateTime &time)
{
    QString text = message;
    text.replace(QLatin1String("\r\n"), QLatin1String(" "))
        .replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (style == LogStyle::Journal)
        return QStringLiteral("<%1>%2").arg(priority(type)).arg(text);
    return QStringLiteral("%1 %2 %3")
        .arg(time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
             QLatin1String(levelName(type)), text);
}

void installLogHandler()
{
    g_style = logStyleForStandardError();
    qInstallMessageHandler(writeLine);
}

} // namespace zerlin
