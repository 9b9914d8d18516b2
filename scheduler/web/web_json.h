#pragma once

#include "service_operations.h"

#include <QJsonArray>
#include <QJsonObject>

#include <variant>

namespace zerlin::web {

// The page's JSON, with the field names of `zerlinctl --json`.
QString stateName(RouteState state);
QString linkName(relay::SerialChannel::State link);
QJsonObject routeJson(const RouteSnapshot &route);
QJsonObject boardJson(const ServiceSnapshot &snapshot); // device, port, board, adopting
QJsonObject statusJson(const ServiceSnapshot &snapshot);
QJsonObject switchJson(const ScheduleModel::Switch &item, const QString &name);
QJsonObject historyLineJson(const SwitchRecord &record);
QByteArray historyCsv(const QList<SwitchRecord> &records); // newest first

QJsonObject dayJson(const DayPlan &plan, const QList<SwitchRecord> &marks);

QByteArray compact(const QJsonObject &object);

} // namespace zerlin::web
