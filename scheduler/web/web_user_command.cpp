/*
 * Parses and runs the web-user command that edits the users file. parseWebUserCommand accepts
 * options anywhere among the arguments, then takes the first remaining word as the action and the
 * rest as the name. It returns either a command or a message saying what is wrong.
 * runWebUserCommand loads the file, applies the action in memory, and for add and remove writes
 * the whole file again. It reports through the WebUserIo callbacks and returns an exit status.
 * Nothing is written when loading, reading the password or hashing fails.
 */
#include "web_user_command.h"

#include "password_hash.h"

namespace zerlin::web {

namespace {

constexpr int kMinPasswordLength = 8;
constexpr int kExitRefused = 1;
constexpr int kExitCannotCreate = 73; // sysexits EX_CANTCREAT

} // namespace

QString webUserUsage()
{
    return QStringLiteral("usage: zerlinctl web-user add NAME [--role viewer|operator|editor] "
                          "[--password-stdin]\n"
                          "       zerlinctl web-user remove NAME\n"
                          "       zerlinctl web-user list\n"
                          "       (each also takes --users-file PATH; default %1)\n")
        .arg(QString::fromLatin1(WebUserCommand::kDefaultUsersFile));
}

std::variant<WebUserCommand, QString> parseWebUserCommand(const QStringList &arguments)
{
    WebUserCommand command;
    QStringList words;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // value moves i forward to take the next argument as the option's value, so "--role
        // editor" is read as one option. At the end of the list it gives nullopt.
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        if (argument == QLatin1String("--role")) {
            const auto role = value();
            // Role names must match exactly, in lowercase, because roleFromName compares against
            // roleName's output.
            const auto parsed = role ? roleFromName(*role) : std::nullopt;
            if (!parsed)
                return QStringLiteral("--role takes viewer, operator or editor");
            command.role = *parsed;
        } else if (argument == QLatin1String("--users-file")) {
            const auto path = value();
            if (!path || path->isEmpty())
                return QStringLiteral("--users-file takes a path");
            command.usersFile = *path;
        } else if (argument == QLatin1String("--password-stdin")) {
            command.passwordFromStdin = true;
        } else if (argument.startsWith(QLatin1String("--"))) {
            return QStringLiteral("unknown option %1").arg(argument);
        } else {
            words.append(argument);
        }
    }
    if (words.isEmpty())
        return QStringLiteral("web-user needs add, remove or list");
    const QString action = words.takeFirst();
    if (action == QLatin1String("list")) {
        command.action = WebUserCommand::Action::List;
        // list with any other word, such as "list x", is refused.
        return words.isEmpty() ? std::variant<WebUserCommand, QString>(command)
                               : QStringLiteral("list takes no name");
    }
    if (action == QLatin1String("add"))
        command.action = WebUserCommand::Action::Add;
    else if (action == QLatin1String("remove"))
        command.action = WebUserCommand::Action::Remove;
    else
        return QStringLiteral("web-user needs add, remove or list, not '%1'").arg(action);
    // add and remove need exactly one name, so "add" alone and "add a b" are both refused.
    if (words.size() != 1)
        return QStringLiteral("%1 takes one user name").arg(action);
    if (!WebUsers::isValidName(words.first()))
        return QStringLiteral("a user name is 1 to 32 letters, digits, '.', '_' or '-'");
    command.name = words.first();
    return command;
}

int runWebUserCommand(const WebUserCommand &command, const WebUserIo &io)
{
    WebUsers users;
    // A missing users file loads as empty, so list prints nothing and add creates the file. A file
    // that cannot be read or parsed stops every action.
    if (!users.load(command.usersFile)) {
        io.err(users.error());
        return kExitRefused;
    }
    switch (command.action) {
    case WebUserCommand::Action::List:
        for (const WebUser &user : users.users())
            io.out(QStringLiteral("%1 %2\n").arg(user.name, roleName(user.role)));
        return 0;
    case WebUserCommand::Action::Remove:
        // remove reports false when no entry had that name, and the file is left untouched.
        if (!users.remove(command.name)) {
            io.err(QStringLiteral("no user %1 in %2").arg(command.name, command.usersFile));
            return kExitRefused;
        }
        break;
    case WebUserCommand::Action::Add: {
        const std::optional<QString> password =
            io.readPassword(QStringLiteral("Password for %1: ").arg(command.name));
        // The length counts the QString's UTF-16 units. Fewer than 8, or no input at all, is
        // refused.
        if (!password || password->size() < kMinPasswordLength) {
            io.err(QStringLiteral("a password of at least %1 characters is needed")
                       .arg(kMinPasswordLength));
            return kExitRefused;
        }
        // The second prompt comes only when input is interactive; a password taken from a pipe is
        // read once.
        if (io.interactive) {
            const std::optional<QString> again = io.readPassword(QStringLiteral("Again: "));
            if (!again || *again != *password) {
                io.err(QStringLiteral("the passwords differ; nothing was changed"));
                return kExitRefused;
            }
        }
        const QByteArray hash = PasswordHash::hash(*password);
        if (hash.isEmpty()) {
            io.err(QStringLiteral("the password could not be hashed"));
            return kExitRefused;
        }
        // put replaces an existing user with the same name, so add also changes a user's role and
        // password.
        users.put({command.name, command.role, hash});
        break;
    }
    }
    // save rewrites every kept user, changed or not. A failed write returns 73 instead of 1.
    if (!users.save(command.usersFile)) {
        io.err(users.error());
        return kExitCannotCreate;
    }
    // The running service is not told of the change; the message names SIGHUP or a restart as the
    // way it is read.
    io.out(command.action == WebUserCommand::Action::Add
               ? QStringLiteral("%1 (%2) saved in %3; the service reads it on SIGHUP or restart\n")
                     .arg(command.name, roleName(command.role), command.usersFile)
               : QStringLiteral("%1 removed from %2; the service reads it on SIGHUP or restart\n")
                     .arg(command.name, command.usersFile));
    return 0;
}

} // namespace zerlin::web
