#pragma once

#include "control_handler.h"
#include "service_operations.h"

#include <QObject>

#include <chrono>

namespace zerlin {

// The control socket's commands translated into the service's operations,
// and their outcomes into the socket's answers.
class ServiceControl : public QObject, public control::ControlHandler
{
    Q_OBJECT

public:
    // How long a switch waits for the board to report the new states.
    static constexpr std::chrono::milliseconds kConfirmTimeout{2000};

    explicit ServiceControl(ServiceOperations *service, QObject *parent = nullptr);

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
    void hold(const control::HoldRequest &request, const control::ControlPeer &peer,
              control::ControlReply reply) override;
    void schedule(const control::ControlPeer &peer, control::ControlReply reply) override;
    void edit(const control::EditRequest &request, const control::ControlPeer &peer,
              control::ControlReply reply) override;

private:
    std::variant<int, Refusal> resolve(const control::RouteRef &route) const;
    // Answers once the board reports the states the switch left, or the wait
    // ran out; at once without `wait`.
    void answerWhenConfirmed(const SwitchResult &result, bool wait, control::ControlReply reply);

    ServiceOperations *m_service;
    std::chrono::milliseconds m_confirmTimeout = kConfirmTimeout;
};

} // namespace zerlin
