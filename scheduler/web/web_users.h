#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace zerlin::web {

// What a user of the page may do; each role may do what the one before may.
enum class Role {
    Viewer,   // sees
    Operator, // also switches and pulses
    Editor,   // also changes the schedule and reloads it
};

QString roleName(Role role);
std::optional<Role> roleFromName(const QString &name);

struct WebUser
{
    QString name;
    Role role = Role::Viewer;
    QByteArray hash; // Argon2id, as PasswordHash makes it
};

// The users file: one user a line, "name:role:hash"; '#' starts a comment.
// Only hashes are in it. Written whole and atomically, readable by owner and
// group only.
class WebUsers
{
public:
    // A name is 1 to 32 letters, digits, '.', '_' or '-'.
    static bool isValidName(const QString &name);

    // Reads `path`; a missing file is no user. False with error() set when
    // the file cannot be read or a line is broken.
    bool load(const QString &path);
    bool save(const QString &path);
    QString error() const { return m_error; }

    const QList<WebUser> &users() const { return m_users; }
    const WebUser *find(const QString &name) const;
    // Adds the user or replaces the one of that name.
    void put(const WebUser &user);
    bool remove(const QString &name);

private:
    QList<WebUser> m_users;
    QString m_error;
};

} // namespace zerlin::web
