#pragma once

#include <QString>

namespace zerlin {

// A failure of libmosquitto as one phrase that names its kind: "timeout",
// "refused", "unreachable", "DNS", "TLS", or what the broker gave as the
// reason of a DISCONNECT ("Session taken over"). `code` is a mosquitto
// error (MOSQ_ERR_...) or, from a disconnect under MQTT 5, the broker's
// reason code (128 and up); `savedErrno` is errno right after the call (the
// getaddrinfo code for MOSQ_ERR_EAI). mosquitto_strerror alone says
// "Unknown error." for every reason code and names no cause for errno.
QString describeMqttError(int code, int savedErrno);

} // namespace zerlin
