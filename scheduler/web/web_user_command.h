#pragma once

#include "web_users.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace zerlin::web {

// zerlinctl web-user add|remove|list [NAME] [--role R] [--users-file PATH]
// [--password-stdin]: manages the web page's users file.
struct WebUserCommand
{
    enum class Action {
        Add,
        Remove,
        List
    };
    static constexpr char kDefaultUsersFile[] = "/etc/zerlin/web-users";

    Action action = Action::List;
    QString name;
    Role role = Role::Viewer;
    QString usersFile = QString::fromLatin1(kDefaultUsersFile);
    bool passwordFromStdin = false;
};

// The arguments after "web-user"; a sentence saying what is wrong otherwise.
std::variant<WebUserCommand, QString> parseWebUserCommand(const QStringList &arguments);

struct WebUserIo
{
    // Asks for a password with `prompt`; nullopt when there is none to read.
    std::function<std::optional<QString>(const QString &prompt)> readPassword;
    // True when passwords are typed at a terminal, so asked twice.
    bool interactive = true;
    std::function<void(const QString &)> out;
    std::function<void(const QString &)> err;
};

// Runs the command; the exit status (0 done, 1 refused, 73 file not written).
int runWebUserCommand(const WebUserCommand &command, const WebUserIo &io);

QString webUserUsage();

} // namespace zerlin::web
