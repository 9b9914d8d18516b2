#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zerlin::control {

// The first key that appears twice in one object of `json`, which must be
// valid JSON (QJsonDocument accepted it). QJsonDocument keeps the last of
// two equal keys, so {"cmd":"status","cmd":"set"} would be a "set" to the
// service while a filter in front of it saw a "status". Keys are compared
// after their escapes are undone ("cmd" and "\u0063md" are one key).
std::optional<QString> duplicateKey(const QByteArray &json);

} // namespace zerlin::control
