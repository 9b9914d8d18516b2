/*
 * Keeps logged-in sessions in a hash keyed by random id, and keeps a per-address throttle for
 * failed logins. Both read the time through an injectable clock that defaults to the current UTC
 * time. Every way a session ends goes through end, which erases the session and passes its id to
 * the ended handler when one is set. LoginThrottle keeps a failure count for each address, as
 * text, and the time until which that address waits.
 */
#include "web_sessions.h"

#include "password_hash.h"

#include <algorithm>

namespace zerlin::web {

namespace {

QDateTime systemNow()
{
    return QDateTime::currentDateTimeUtc();
}

} // namespace

WebSessions::WebSessions(std::chrono::seconds idle, Clock clock)
    : m_idle(idle)
    , m_clock(clock ? std::move(clock) : systemNow)
{}

Session WebSessions::open(const QString &user, Role role)
{
    closeExpired();
    // Expired sessions are cleared first. If the table is still full, the session used least
    // recently is dropped, so the count stays at most kMaxSessions.
    if (m_sessions.size() >= kMaxSessions) {
        end(std::min_element(
            m_sessions.begin(), m_sessions.end(),
            [](const Session &a, const Session &b) { return a.lastUse < b.lastUse; }));
    }
    Session session{PasswordHash::randomToken(32), user, role, PasswordHash::randomToken(16),
                    m_clock()};
    m_sessions.insert(session.id, session);
    return session;
}

std::optional<Session> WebSessions::use(const QByteArray &id, bool acting)
{
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return std::nullopt;
    const QDateTime now = m_clock();
    // A session idle for exactly its limit is already over. With a 12 h limit, 43200 s since its
    // last use ends it.
    if (it->lastUse.secsTo(now) >= m_idle.count()) {
        end(it);
        return std::nullopt;
    }
    // Only acting requests move lastUse forward, so a page that only polls still expires.
    if (acting)
        it->lastUse = now;
    return *it;
}

void WebSessions::close(const QByteArray &id)
{
    const auto it = m_sessions.find(id);
    if (it != m_sessions.end())
        end(it);
}

int WebSessions::closeUser(const QString &user)
{
    return endWhere([&](const Session &session) { return session.user == user; });
}

void WebSessions::closeExpired()
{
    const QDateTime now = m_clock();
    endWhere([&](const Session &session) { return session.lastUse.secsTo(now) >= m_idle.count(); });
}

int WebSessions::endWhere(const std::function<bool(const Session &)> &ends)
{
    // Erasing moves the hash's other entries: the ids are taken first.
    QList<QByteArray> ids;
    for (const Session &session : std::as_const(m_sessions)) {
        if (ends(session))
            ids.append(session.id);
    }
    for (const QByteArray &id : std::as_const(ids))
        close(id);
    return int(ids.size());
}

void WebSessions::end(QHash<QByteArray, Session>::iterator it)
{
    const QByteArray id = it->id;
    m_sessions.erase(it);
    if (m_ended)
        m_ended(id);
}

LoginThrottle::LoginThrottle(Clock clock)
    : m_clock(clock ? std::move(clock) : systemNow)
{}

std::chrono::seconds LoginThrottle::waitFor(const QHostAddress &address) const
{
    const auto it = m_records.constFind(address.toString());
    if (it == m_records.cend())
        return std::chrono::seconds{0};
    // A wait that has already passed gives a negative difference, which is clamped to zero.
    return std::chrono::seconds{std::max<qint64>(0, m_clock().secsTo(it->until))};
}

void LoginThrottle::failed(const QHostAddress &address)
{
    // Old records go before a flood of addresses can grow the table.
    if (m_records.size() > kMaxAddresses) {
        const QDateTime now = m_clock();
        m_records.removeIf([&](auto it) { return it->until < now; });
    }
    Record &record = m_records[address.toString()];
    // The wait doubles with each earlier failure and is computed before this failure is counted. 0
    // earlier failures give 1 s, 3 give 8 s, and 8 give 256 s. From 9 earlier failures on (512 s)
    // the wait is capped at 300 s. The shift is bounded at 20.
    const qint64 wait =
        std::min<qint64>(kLongestWait.count(), kFirstWait.count() << std::min(record.failures, 20));
    ++record.failures;
    record.until = m_clock().addSecs(wait);
}

void LoginThrottle::succeeded(const QHostAddress &address)
{
    m_records.remove(address.toString());
}

} // namespace zerlin::web
