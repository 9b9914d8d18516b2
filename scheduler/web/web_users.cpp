/*
 * Holds the web users in memory, in file order, and reads and writes the users file. The file has
 * one name:role:hash line per user; blank lines and lines starting with # are skipped. load
 * replaces the list and rejects the whole file at the first bad line. save writes a header comment
 * and then every user through QSaveFile. put keeps names unique by replacing a user in place.
 */
#include "web_users.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace zerlin::web {

QString roleName(Role role)
{
    switch (role) {
    case Role::Viewer:
        return QStringLiteral("viewer");
    case Role::Operator:
        return QStringLiteral("operator");
    case Role::Editor:
        break;
    }
    // Editor, and any value outside the three cases, falls through to "editor".
    return QStringLiteral("editor");
}

std::optional<Role> roleFromName(const QString &name)
{
    for (Role role : {Role::Viewer, Role::Operator, Role::Editor}) {
        if (roleName(role) == name)
            return role;
    }
    return std::nullopt;
}

bool WebUsers::isValidName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]{1,32}$"));
    return pattern.match(name).hasMatch();
}

bool WebUsers::load(const QString &path)
{
    m_users.clear();
    QFile file(path);
    // A missing file is not an error; it loads as no users.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Exactly three fields are needed, so a colon inside any field rejects the line.
        const QStringList fields = line.split(QLatin1Char(':'));
        const std::optional<Role> role =
            fields.size() == 3 ? roleFromName(fields[1]) : std::nullopt;
        // The hash is only checked to begin with '$'. On any bad line the list is emptied, so a
        // partly read file is never kept.
        if (!role || !isValidName(fields[0]) || !fields[2].startsWith(QLatin1Char('$'))) {
            m_error = QStringLiteral("%1:%2: not a line name:role:hash").arg(path).arg(number);
            m_users.clear();
            return false;
        }
        // A repeated name goes through put, so a later line replaces the earlier one at the
        // earlier one's position.
        put({fields[0], *role, fields[2].toLatin1()});
    }
    return true;
}

bool WebUsers::save(const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Only the owner may read and write, and the group may read, which is mode 0640.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    file.write("# zerlind web users: name:role:hash (zerlinctl web-user manages it)\n");
    for (const WebUser &user : std::as_const(m_users))
        file.write(user.name.toUtf8() + ':' + roleName(user.role).toUtf8() + ':' + user.hash +
                   '\n');
    // commit replaces the target only when everything was written, so a failed save leaves the old
    // file as it was.
    if (!file.commit()) {
        m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

const WebUser *WebUsers::find(const QString &name) const
{
    for (const WebUser &user : m_users) {
        if (user.name == name)
            return &user;
    }
    return nullptr;
}

void WebUsers::put(const WebUser &user)
{
    for (WebUser &kept : m_users) {
        if (kept.name == user.name) {
            kept = user;
            return;
        }
    }
    m_users.append(user);
}

bool WebUsers::remove(const QString &name)
{
    // Removes every entry with that name and returns true if at least one was removed.
    return m_users.removeIf([&](const WebUser &user) { return user.name == name; }) > 0;
}

} // namespace zerlin::web
