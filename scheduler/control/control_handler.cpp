/*
 * Implements the shared one-shot answer behind ControlReply and the routing of each request kind
 * to its handler method. All copies of a ControlReply share one State: answered marks the first
 * answer, and State's destructor sends an error answer when the last copy goes unanswered.
 */
#include "control_handler.h"

#include <variant>

namespace zerlin::control {

QString ControlPeer::manualDetail() const
{
    // For uid 1000 this gives "ctl:1000".
    return uid ? QStringLiteral("ctl:%1").arg(*uid) : QStringLiteral("ctl");
}

struct ControlReply::State
{
    explicit State(Send send)
        : send(std::move(send))
    {}
    // Runs when the last copy of the reply is destroyed, so a handler that drops its reply still
    // gives the client a line and lets the connection read again.
    ~State()
    {
        if (!answered)
            send(encodeAnswer(
                errorAnswer(QStringLiteral("internal error: the request got no answer"))));
    }
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    Send send;
    bool answered = false;
};

ControlReply::ControlReply(Send send)
    : m_state(std::make_shared<State>(std::move(send)))
{}

void ControlReply::answer(const QJsonObject &answer) const
{
    // Checked here too so a late answer is not encoded for nothing.
    if (!m_state->answered)
        answerEncoded(encodeAnswer(answer));
}

void ControlReply::answerEncoded(const QByteArray &answer) const
{
    if (m_state->answered)
        return;
    // Set before send, so an answer given from inside send is dropped.
    m_state->answered = true;
    m_state->send(answer);
}

void ControlReply::refuse(const QString &error) const
{
    answer(errorAnswer(error));
}

bool ControlReply::isAnswered() const
{
    return m_state->answered;
}

void dispatch(ControlHandler &handler, const Request &request, const ControlPeer &peer,
              ControlReply reply)
{
    // Holds the reply by reference; each handler method takes it by value, so a handler gets its
    // own copy it may keep.
    struct Visitor
    {
        ControlHandler &handler;
        const ControlPeer &peer;
        ControlReply &reply;

        void operator()(const StatusRequest &) const { handler.status(peer, reply); }
        void operator()(const SetRequest &r) const { handler.set(r, peer, reply); }
        void operator()(const AllRequest &r) const { handler.all(r, peer, reply); }
        void operator()(const PulseRequest &r) const { handler.pulse(r, peer, reply); }
        void operator()(const NextRequest &r) const { handler.next(r, peer, reply); }
        void operator()(const HistoryRequest &r) const { handler.history(r, peer, reply); }
        void operator()(const ReloadRequest &) const { handler.reload(peer, reply); }
        void operator()(const HoldRequest &r) const { handler.hold(r, peer, reply); }
        void operator()(const ScheduleRequest &) const { handler.schedule(peer, reply); }
        void operator()(const EditRequest &r) const { handler.edit(r, peer, reply); }
    };
    // The overload is picked by the variant's alternative; a Request alternative without an
    // operator here fails to compile.
    std::visit(Visitor{handler, peer, reply}, request);
}

} // namespace zerlin::control
