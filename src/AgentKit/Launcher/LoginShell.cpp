#include "AgentKit/Launcher/LoginShell.h"

#include "AgentKit/Launcher/AgentLauncher.h"

#include <QFileInfo>

#include <algorithm>

namespace lindric::LoginShell {

namespace {

using std::chrono::milliseconds;

// setsid -w: should it ever have to fork to leave the process group, it still
// waits and passes the status on.
const QString setsidTool = QStringLiteral("/usr/bin/setsid");
const QString timeoutTool = QStringLiteral("/usr/bin/timeout");
const QString envTool = QStringLiteral("/usr/bin/env");

QString seconds(milliseconds duration)
{
    return QString::number(double(std::max<milliseconds::rep>(duration.count(), 1)) / 1000.0, 'f', 3) + u's';
}

} // namespace

QString argumentVariable(int index)
{
    return QStringLiteral("LINDRIC_ARG_%1").arg(index);
}

QStringList command(const QString &shell, const QString &script, const QStringList &arguments)
{
    if (AgentLauncher::isPosixShell(shell)) {
        const AgentLauncher::ShellLaunch launch = AgentLauncher::loginShellLaunch(shell, script);
        // "$0" is the shell's name, as for any script; the arguments follow as "$@".
        return QStringList{launch.executable} + launch.arguments + QStringList{QFileInfo(shell).fileName()}
            + arguments;
    }
    // /bin/sh takes the arguments back from the environment before the script runs.
    QString prelude;
    if (!arguments.isEmpty()) {
        QStringList reads, names;
        for (int i = 1; i <= arguments.size(); ++i) {
            reads << u'"' + QStringLiteral("$") + argumentVariable(i) + u'"';
            names << argumentVariable(i);
        }
        prelude = QStringLiteral("set -- ") + reads.join(u' ') + QStringLiteral("; unset ") + names.join(u' ')
            + QStringLiteral("; ");
    }
    const AgentLauncher::ShellLaunch launch = AgentLauncher::loginShellLaunch(shell, prelude + script);
    QStringList line{envTool};
    QStringList names = launch.environment.keys();
    names.sort();
    for (const QString &name : names)
        line << name + u'=' + launch.environment.value(name);
    for (int i = 1; i <= arguments.size(); ++i)
        line << argumentVariable(i) + u'=' + arguments.at(i - 1);
    return line + QStringList{launch.executable} + launch.arguments;
}

Shell::Result run(const QString &shell, const QString &script, const QStringList &arguments,
                  const QString &workingFolder, milliseconds timeout, milliseconds grace)
{
    const QStringList line = command(shell, script, arguments);
    // The runner's own time-out is only a backstop behind the timeout tool's.
    const auto backstop = timeout + grace + milliseconds(5'000);
    return Shell::run(setsidTool,
                      QStringList{QStringLiteral("-w"), timeoutTool, QStringLiteral("-k"), seconds(grace),
                                  seconds(timeout)}
                          + line,
                      workingFolder, backstop);
}

} // namespace lindric::LoginShell
