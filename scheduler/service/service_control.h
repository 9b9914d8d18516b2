#pragma once

#include "control_handler.h"

#include <QObject>

#include <chrono>

namespace zerlin {

class ScheduleService;
class SwitchHistoryQuery;

// The control socket's commands carried out on the running service.
class ServiceControl : public QObject, public control::ControlHandler
{
    Q_OBJECT

public:
    // How long a switch waits for the board to report the new states.
    static constexpr std::chrono::milliseconds kConfirmTimeout{2000};

    explicit ServiceControl(ScheduleService *service, QObject *parent = nullptr);

    void setConfirmTimeout(std::chrono::milliseconds timeout) { m_confirmTimeout = timeout; }

    void status(const control::ControlPeer &peer, control::ControlReply reply) override;
    void set(const control::SetRequest &request, const control::ControlPeer &peer,
             control::ControlReply reply) override;
    void all(const control::AllRequest &request, const control::ControlPeer &peer,
             control::ControlReply reply) override;
    void pulse(const control::PulseRequest &request, const control::ControlPeer &peer,
               control::ControlReply reply) override;
    void next(const control::NextRequest &request, const control::ControlPeer &peer,
              control::ControlReply reply) override;
    void history(const control::HistoryRequest &request, const control::ControlPeer &peer,
                 control::ControlReply reply) override;
    void reload(const control::ControlPeer &peer, control::ControlReply reply) override;

private:
    int resolve(const control::RouteRef &route, QString *error) const;
    control::RouteStatus routeStatus(int route) const;
    // Until the board's states are adopted a switch would be overwritten
    // by them; it is refused instead. True when it refused.
    bool refuseBeforeAdoption(const control::ControlReply &reply) const;
    // Answers once every route in `routes` is wanted and reported in the
    // state the request left it in, or when the wait runs out: a switch
    // undone meanwhile (another client, the schedule) is not confirmed.
    void answerWhenConfirmed(const QList<int> &routes, bool wait, control::ControlReply reply);

    ScheduleService *m_service;
    std::chrono::milliseconds m_confirmTimeout = kConfirmTimeout;
    SwitchHistoryQuery *m_historyQuery = nullptr; // made at the first history request
};

} // namespace zerlin
