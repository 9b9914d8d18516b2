#pragma once

#include "control_handler.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTimeZone>

#include <array>
#include <optional>

// A service in miniature behind the control socket: 16 routes, a few named,
// a board that reports the wanted states (unless told it is silent), a short
// schedule and history. It records what it was asked and by whom.
class FakeControlHandler : public zerlin::control::ControlHandler
{
public:
    using ControlPeer = zerlin::control::ControlPeer;
    using ControlReply = zerlin::control::ControlReply;

    // Answers of set are kept in `held` instead of given, until the test
    // answers them.
    bool holdSwitches = false;
    // The board reports nothing: switches are not confirmed.
    bool boardSilent = false;
    // The next request's reply is dropped without an answer.
    bool dropNextReply = false;

    QList<zerlin::control::Request> requests;
    QList<ControlPeer> peers;
    std::optional<ControlReply> held;
    std::optional<zerlin::control::SwitchAnswer> heldAnswer;

    std::array<bool, 17> wanted{};
    // What pause and skip set and resume clears; only route 3 has a switch
    // to skip.
    std::array<std::optional<QDateTime>, 17> pausedUntil{};
    std::array<bool, 17> skipped{};
    QStringList names = QStringList(17, QString());
    // A fixed "now", so that answers do not depend on the clock.
    QDateTime now{QDate(2026, 12, 17), QTime(8, 0), QTimeZone(3600)};

    FakeControlHandler()
    {
        names[3] = QStringLiteral("pump");
        names[12] = QStringLiteral("前门");
        entries = {QJsonObject{{"id", "0301"},
                               {"key", "0301"},
                               {"route", 3},
                               {"state", "on"},
                               {"kind", "clock"},
                               {"source", "note"},
                               {"time", "18:00:00"},
                               {"days", "daily"},
                               {"holidays", "run"}},
                   QJsonObject{{"id", "porch-on"},
                               {"key", "porch-on"},
                               {"route", 12},
                               {"state", "on"},
                               {"kind", "sun"},
                               {"event", "sunset"},
                               {"offset", -15},
                               {"not_after", "22:30"},
                               {"days", QJsonObject{{"weekdays", QJsonArray{1, 3, 5}}}},
                               {"random", 10},
                               {"season", QJsonObject{{"from", "11-01"}, {"to", "02-28"}}},
                               {"holidays", "skip"},
                               {"source", "companion"}}};
    }

    void status(const ControlPeer &peer, ControlReply reply) override;
    void set(const zerlin::control::SetRequest &request, const ControlPeer &peer,
             ControlReply reply) override;
    void all(const zerlin::control::AllRequest &request, const ControlPeer &peer,
             ControlReply reply) override;
    void pulse(const zerlin::control::PulseRequest &request, const ControlPeer &peer,
               ControlReply reply) override;
    void next(const zerlin::control::NextRequest &request, const ControlPeer &peer,
              ControlReply reply) override;
    void history(const zerlin::control::HistoryRequest &request, const ControlPeer &peer,
                 ControlReply reply) override;
    void reload(const ControlPeer &peer, ControlReply reply) override;
    void hold(const zerlin::control::HoldRequest &request, const ControlPeer &peer,
              ControlReply reply) override;
    void schedule(const ControlPeer &peer, ControlReply reply) override;
    void edit(const zerlin::control::EditRequest &request, const ControlPeer &peer,
              ControlReply reply) override;

    // The schedule "schedule" shows: Note.ini's 0301 and the companion
    // file's porch-on; add puts an entry in the companion file, by its id or
    // as "new-N", remove takes one out. The version counts the edits.
    QList<QJsonObject> entries;
    int edits = 0;

private:
    bool record(const zerlin::control::Request &request, const ControlPeer &peer);
    std::optional<int> resolve(const zerlin::control::RouteRef &route) const;
    zerlin::control::RouteStatus routeStatus(int route) const;
};
