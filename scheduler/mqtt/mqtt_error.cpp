/*
 * Turns a libmosquitto code and the errno saved beside it into one readable phrase for the log.
 * System errors get a kind prefix such as timeout, refused or unreachable, resolver errors are
 * described by gai_strerror, and TLS codes hint at certificate, cafile or port. MQTT 5 reason
 * codes from a DISCONNECT are named through mosquitto_reason_string. Any other code falls back to
 * mosquitto_strerror.
 */
#include "mqtt_error.h"

#include <mosquitto.h>

#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace zerlin {

namespace {

// The first reason code of MQTT 5 that means a failure; below it are
// mosquitto's own error numbers.
constexpr int kFirstFailureReason = 128;

QString systemError(int number)
{
    const QString text = QString::fromLocal8Bit(std::strerror(number));
    switch (number) {
    case ETIMEDOUT:
        return QStringLiteral("timeout: %1").arg(text);
    case ECONNREFUSED:
        return QStringLiteral("refused: %1 (nothing listens at that port?)").arg(text);
    case EHOSTUNREACH:
    case ENETUNREACH:
        return QStringLiteral("unreachable: %1").arg(text);
    default:
        return text;
    }
}

} // namespace

QString describeMqttError(int code, int savedErrno)
{
    switch (code) {
    case MOSQ_ERR_ERRNO:
        return systemError(savedErrno);
    // For this code savedErrno carries the getaddrinfo result, not errno, so gai_strerror is the
    // one that can read it.
    case MOSQ_ERR_EAI:
        return QStringLiteral("DNS: the broker's name cannot be resolved (%1)")
            .arg(QString::fromLocal8Bit(gai_strerror(savedErrno)));
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
    case MOSQ_ERR_OCSP:
        return QStringLiteral("TLS: %1 (certificate, cafile or port?)")
            .arg(QString::fromUtf8(mosquitto_strerror(code)));
    case MOSQ_ERR_KEEPALIVE:
    case MOSQ_ERR_TIMEOUT:
        return QStringLiteral("timeout: the broker did not answer in time");
    case MOSQ_ERR_CONN_REFUSED:
    case MOSQ_ERR_AUTH:
        return QStringLiteral("refused: %1").arg(QString::fromUtf8(mosquitto_strerror(code)));
    default:
        break;
    }
    // Mosquitto's own error numbers stay below 128, so a code here is the broker's reason code,
    // shown with both its text and its number.
    if (code >= kFirstFailureReason)
        return QStringLiteral("the broker disconnected: %1 (reason code %2)")
            .arg(QString::fromUtf8(mosquitto_reason_string(code)))
            .arg(code);
    const QString text = QString::fromUtf8(mosquitto_strerror(code));
    // The library's generic text is swapped for the number, so two unknown codes can still be told
    // apart.
    if (text == QLatin1String("Unknown error."))
        return QStringLiteral("libmosquitto error %1").arg(code);
    return text;
}

} // namespace zerlin
