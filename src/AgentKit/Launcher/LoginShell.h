#pragma once
// Runs a short POSIX script through the user's login shell, off any terminal:
// the agent detector's probe and the folder finder's one question. The login
// shell runs its start-up files (which is where agents usually get onto PATH)
// and then hands the script to /bin/sh in AgentLauncher::loginShellLaunch's
// form, so a shell that is not POSIX (fish, csh, nu) never parses it.
// Blocking; safe on any thread.

#include "LindricCore/Shell.h"

#include <QString>
#include <QStringList>

#include <chrono>

namespace lindric::LoginShell {

// The command line that has `shell` run `script` with `arguments` as its "$@".
// A POSIX shell gets them as its own positional parameters; any other shell
// gets /usr/bin/env in front, which puts the script and each argument into the
// environment, where only /bin/sh reads them. No shell parses an argument.
QStringList command(const QString &shell, const QString &script, const QStringList &arguments = {});

// Runs command() in a session of its own, without a controlling terminal: an
// interactive shell that finds the application's terminal would stop itself
// until it is in the foreground there. When `timeout` has passed, the whole
// process group gets SIGTERM and, `grace` later, SIGKILL: an interactive shell
// ignores SIGTERM, and whatever a start-up file started would otherwise
// outlive it. A run that had to be ended is a failure (status 124 or 137).
Shell::Result run(const QString &shell, const QString &script, const QStringList &arguments,
                  const QString &workingFolder, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds grace);

// The variable that carries the script's argument `index` (from 1) for a shell
// that is not POSIX.
QString argumentVariable(int index);

} // namespace lindric::LoginShell
