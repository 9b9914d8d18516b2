#pragma once

#include "web_users.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>

#include <chrono>
#include <functional>
#include <optional>

namespace zerlin::web {

struct Session
{
    QByteArray id;
    QString user;
    Role role = Role::Viewer;
    QByteArray csrf; // sent back in X-CSRF-Token on every change
    QDateTime lastUse;
};

// The logged-in sessions: ids from the system's random source, each ending
// after `idle` without a request. Whatever ends a session (its idle time, a
// logout, its user removed, room for a newer one) is told to the handler,
// so that nothing opened under it outlives it.
class WebSessions
{
public:
    using Clock = std::function<QDateTime()>;
    using EndedHandler = std::function<void(const QByteArray &id)>;
    static constexpr int kMaxSessions = 256;

    explicit WebSessions(std::chrono::seconds idle, Clock clock = {});

    void setEndedHandler(EndedHandler handler) { m_ended = std::move(handler); }
    Session open(const QString &user, Role role);
    // The session of `id` if it lives. Its idle time starts again when a
    // person is `acting`, not for what the page fetches by itself.
    std::optional<Session> use(const QByteArray &id, bool acting = true);
    void close(const QByteArray &id);
    // Ends every session of `user`; how many there were.
    int closeUser(const QString &user);
    // Ends the sessions idle for their limit; a timer calls it, since an idle
    // session sees no request that would end it.
    void closeExpired();
    std::chrono::seconds idleLimit() const { return m_idle; }

private:
    void end(QHash<QByteArray, Session>::iterator it);
    int endWhere(const std::function<bool(const Session &)> &ends);

    std::chrono::seconds m_idle;
    Clock m_clock;
    EndedHandler m_ended;
    QHash<QByteArray, Session> m_sessions;
};

// Failed logins slow their address down: after each failure the address
// must wait twice as long as after the one before (1 s, 2 s, 4 s ... up to
// kLongestWait) before a login is looked at again; a success forgets it.
class LoginThrottle
{
public:
    using Clock = std::function<QDateTime()>;
    static constexpr std::chrono::seconds kFirstWait{1};
    static constexpr std::chrono::seconds kLongestWait{300};
    static constexpr qsizetype kMaxAddresses = 4096;

    explicit LoginThrottle(Clock clock = {});

    // How long the address must still wait; zero when it may try.
    std::chrono::seconds waitFor(const QHostAddress &address) const;
    void failed(const QHostAddress &address);
    void succeeded(const QHostAddress &address);

private:
    struct Record
    {
        int failures = 0;
        QDateTime until;
    };
    Clock m_clock;
    QHash<QString, Record> m_records;
};

} // namespace zerlin::web
