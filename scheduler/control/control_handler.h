#pragma once

#include "control_answer.h"
#include "control_request.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zerlin::control {

// Who sent a request, as far as the system tells.
struct ControlPeer
{
    std::optional<uint> uid;

    // The history's detail for a manual switch: "ctl:<uid>", or "ctl" when
    // the system does not give the peer's user id.
    QString manualDetail() const;
};

// The one answer to one request. Copies share it; the first answer counts
// and later ones are dropped. A handler may keep it and answer later (set
// with wait answers once the board reports or the wait ran out). Should the
// last copy go without an answer, the client still gets an error answer.
// Answering after the client went away does nothing.
class ControlReply
{
public:
    // Gets the answer as it goes on the wire (encodeAnswer), without its
    // line end.
    using Send = std::function<void(const QByteArray &answer)>;

    explicit ControlReply(Send send);

    void answer(const QJsonObject &answer) const;
    // An answer encoded already (encodeAnswer), off the event loop.
    void answerEncoded(const QByteArray &answer) const;
    template <typename Answer> void answer(const Answer &answer) const
    {
        this->answer(toJson(answer));
    }
    // The service refuses: unknown route name, nothing to reload, ...
    void refuse(const QString &error) const;
    bool isAnswered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// What the service does for the control socket, one method per command.
// Route names in the requests are resolved here; numbers are already 1–16.
class ControlHandler
{
public:
    virtual ~ControlHandler() = default;

    virtual void status(const ControlPeer &peer, ControlReply reply) = 0;
    virtual void set(const SetRequest &request, const ControlPeer &peer, ControlReply reply) = 0;
    virtual void all(const AllRequest &request, const ControlPeer &peer, ControlReply reply) = 0;
    virtual void pulse(const PulseRequest &request, const ControlPeer &peer,
                       ControlReply reply) = 0;
    virtual void next(const NextRequest &request, const ControlPeer &peer, ControlReply reply) = 0;
    virtual void history(const HistoryRequest &request, const ControlPeer &peer,
                         ControlReply reply) = 0;
    virtual void reload(const ControlPeer &peer, ControlReply reply) = 0;
    virtual void hold(const HoldRequest &request, const ControlPeer &peer, ControlReply reply) = 0;
    virtual void schedule(const ControlPeer &peer, ControlReply reply) = 0;
    virtual void edit(const EditRequest &request, const ControlPeer &peer, ControlReply reply) = 0;
};

// Hands a parsed request to the handler's method for it.
void dispatch(ControlHandler &handler, const Request &request, const ControlPeer &peer,
              ControlReply reply);

} // namespace zerlin::control
