#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The lines the service logs (category zerlin.service) while a capture
// lives, with their types, for tests that check what the service said.
namespace testing {

inline QStringList serviceLines;
inline QList<QtMsgType> serviceTypes; // of each line

inline void captureServiceLog(QtMsgType type, const QMessageLogContext &context,
                              const QString &message)
{
    if (QByteArray(context.category) == "zerlin.service") {
        serviceLines << message;
        serviceTypes << type;
    }
}

class ServiceLogCapture
{
public:
    ServiceLogCapture()
        : m_previous(qInstallMessageHandler(captureServiceLog))
    {
        serviceLines.clear();
        serviceTypes.clear();
    }
    ~ServiceLogCapture() { qInstallMessageHandler(m_previous); }
    ServiceLogCapture(const ServiceLogCapture &) = delete;
    ServiceLogCapture &operator=(const ServiceLogCapture &) = delete;

private:
    QtMessageHandler m_previous;
};

inline QStringList serviceLinesStartingWith(const QString &text)
{
    QStringList lines;
    for (const QString &line : std::as_const(serviceLines)) {
        if (line.startsWith(text))
            lines.append(line);
    }
    return lines;
}

} // namespace testing
