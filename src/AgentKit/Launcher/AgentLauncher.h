#pragma once

#include "AgentKit/Launcher/LaunchPlan.h"
#include "LindricCore/AppPaths.h"
#include "LindricCore/Records.h"

#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

namespace lindric {

// How an idea's agent is started.
struct LaunchOptions {
    bool remoteControl = false;   // Claude Code with its remote control on
    bool skipPermissions = false; // the agent without its permission prompts
    QString appName;              // the application's name, for Claude Code's system prompt

    bool operator==(const LaunchOptions &) const = default;
    friend size_t qHash(const LaunchOptions &options, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, options.remoteControl, options.skipPermissions, options.appName);
    }
};

// Turns an idea, or a plain shell command, into a plan that runs it through the
// user's login shell. Starts nothing; safe on any thread.
namespace AgentLauncher {

// The plan that starts or resumes the idea's agent in the idea's folder.
LaunchPlan plan(const Idea &idea, const Project &project, bool resume, const LaunchOptions &options,
                const AppPaths &paths);

// A plan that runs a finished shell command line in `directory`, with `environment`
// added to the child's environment. startsTask is false.
LaunchPlan plan(const QString &command, const QString &directory, const AppPaths &paths,
                const QHash<QString, QString> &environment);

// ---- the pieces of a plan

// The agent's command line: words joined by blanks, every variable word quoted.
QString command(const Idea &idea, const Project &project, bool resume, const LaunchOptions &options,
                const AppPaths &paths);

// Whether the command line hands the idea's task to the agent.
bool startsTask(const Idea &idea, bool resume);

// Codex's resume words (already quoted where variable), or nothing.
std::optional<QStringList> codexResume(const Idea &idea, bool resume);

// The value of Codex's `notify` override, chaining the user's own notify command
// from the configuration file at `configPath` behind the helper.
QString codexNotify(const AppPaths &paths, const QString &configPath);

// The words of the `notify` array in Codex's configuration text.
QStringList userNotifyCommand(const QString &configText);

// A TOML basic string holding `text`.
QString tomlString(const QString &text);

// Claude Code's appended system prompt.
QString systemPrompt(const QString &appName);

// The child's environment: `base` without CLAUDE*/CODEX* variables, with TERM,
// COLORTERM and LANG set, and `adding` merged over it; "NAME=value" each.
QStringList environment(const QHash<QString, QString> &adding,
                        const QProcessEnvironment &base = QProcessEnvironment::systemEnvironment());

// The POSIX shell line that puts the helper's folder first and the tool folders
// last on PATH, then replaces itself with `command`.
QString shellLine(const QString &command, const AppPaths &paths);

// Whether `shell` (a path) is a POSIX shell that can run shellLine() as given.
bool isPosixShell(const QString &shell);

// How a login shell runs a POSIX script: its executable, its arguments and the
// variables to add to the environment. A POSIX shell gets "-l -i -c <script>";
// any other shell gets a fixed line that holds no data and hands the script,
// carried in the environment, to /bin/sh, so its own quoting rules never apply.
struct ShellLaunch {
    QString executable;
    QStringList arguments;
    QHash<QString, QString> environment;
    bool operator==(const ShellLaunch &) const = default;
};
ShellLaunch loginShellLaunch(const QString &shell, const QString &script);

// The name of the variable that carries the script for a shell that is not POSIX.
inline constexpr const char *scriptVariable = "LINDRIC_LAUNCH";

// ---- what the kernel accepts

// The most bytes Linux takes in one argument or environment string, its closing
// NUL included (MAX_ARG_STRLEN). The shell line of a plan is one such string, so
// it bounds the length of a task.
inline constexpr qsizetype argumentLimit = 128 * 1024;

// The size in bytes, closing NUL included, of the plan's longest argument or
// environment string (the program's path counts as an argument).
qsizetype longestArgument(const LaunchPlan &plan);

// Whether every string of the plan fits within argumentLimit, so the plan can be
// started at all.
bool fitsArgumentLimit(const LaunchPlan &plan);

} // namespace AgentLauncher

} // namespace lindric
