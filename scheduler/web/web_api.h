#pragma once

#include "http_endpoint.h"
#include "live_hub.h"
#include "service_operations.h"
#include "web_sessions.h"
#include "web_users.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>

namespace zerlin::web {

// The web page's requests, translated to the service's door: the login and
// its session, the roles, the checks every change passes (JSON body, same
// Origin, CSRF token), the headers every answer carries, the page's files
// and the live WebSocket. Knows nothing of the server that reads the
// requests.
class WebApi : public QObject, public HttpHandler
{
    Q_OBJECT

public:
    static constexpr char kSessionCookie[] = "zerlin_session";
    // How often idle sessions are looked for: a live page whose session
    // ended from idleness is closed at most this much later.
    static constexpr std::chrono::seconds kSessionSweep{30};
    using Clock = std::function<QDateTime()>;

    WebApi(ServiceOperations *door, WebUsers users, std::chrono::seconds sessionIdle,
           Clock clock = {}, QObject *parent = nullptr);

    void handleRequest(const HttpRequest &request, HttpReply reply) override;
    std::optional<HttpResponse> refuseLiveSocket(const HttpRequest &handshake) override;
    void handleLiveSocket(LiveSocket *socket) override;

    // Takes the users file read again; the sessions of a user removed, or
    // whose role or password changed, end.
    void setUsers(WebUsers users);
    void setMaxLiveClients(int count);
    const LiveHub &liveHub() const { return *m_hub; }
    // Ends the sessions idle for their limit and closes their live pages;
    // kSessionSweep's timer calls it.
    void closeIdleSessions() { m_sessions.closeExpired(); }

private:
    struct Call
    {
        const HttpRequest &request;
        Session session;
        HttpReply reply;
    };

    void route(const HttpRequest &request, const HttpReply &reply);
    void login(const HttpRequest &request, const HttpReply &reply);
    void serveFile(const HttpRequest &request, const HttpReply &reply);
    // Why a change must not go ahead: not JSON, another Origin, no token.
    std::optional<HttpResponse> refuseChange(const HttpRequest &request,
                                             const Session *session) const;
    std::optional<Session> sessionOf(const HttpRequest &request);

    void status(Call &call);
    void switchRoute(Call &call, const QString &which, const QJsonObject &body);
    // {"pause":"ISO"}, {"skip":true} or {"resume":true} on /api/routes/{n}.
    void holdRoute(Call &call, int route, const QJsonObject &body);
    void schedule(Call &call);
    void editSchedule(Call &call, const QString &id, const QJsonObject &body);
    void day(Call &call);
    void next(Call &call);
    void history(Call &call, bool csv);

    ServiceOperations *m_door;
    WebUsers m_users;
    Clock m_clock;
    WebSessions m_sessions;
    LoginThrottle m_throttle;
    LiveHub *m_hub;
    QTimer m_sweep;
};

// Headers every answer carries: no inline script, no framing, no sniffing,
// no referrer.
void addSecurityHeaders(HttpResponse &response);

} // namespace zerlin::web
