#pragma once

#include "LindricCore/Records.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <map>
#include <optional>

namespace lindric {

// Whether and where one agent's program is installed, and whether the user is
// signed in to it.
struct AgentInstall {
    AgentKind agent = AgentKind::claude;
    std::optional<QString> path;    // absolute path of the program; none when not installed
    std::optional<QString> version; // first line of `--version`; empty when it printed nothing
    bool isSignedIn = false;        // sign-in evidence was found; false when not installed

    AgentKind id() const { return agent; }
    bool isInstalled() const { return path.has_value(); }
    bool isReady() const { return isInstalled() && isSignedIn; }

    bool operator==(const AgentInstall &) const = default;
    friend size_t qHash(const AgentInstall &install, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, int(install.agent), install.path.value_or(QString()), install.path.has_value(),
                          install.version.value_or(QString()), install.version.has_value(), install.isSignedIn);
    }
};

// The shell command that installs the agent; none for an agent without an installer.
std::optional<QString> installCommand(AgentKind agent);
// The shell command that signs the user in to the agent.
QString signInCommand(AgentKind agent);

// Finds the installed agents by asking the user's login shell, whose start-up
// files are what usually put agents on PATH; any login shell, POSIX or not.
namespace AgentDetector {

using std::chrono::milliseconds;

struct Options {
    QString shell;                     // empty: the user's login shell
    QString home;                      // empty: the user's home folder
    milliseconds timeout{20'000};      // for the whole probe
    milliseconds grace{3'000};         // between SIGTERM and SIGKILL to the probe's process group
};

// One entry per agent in AgentKind order. Never fails: a probe that fails, hangs
// or prints nothing usable reports every agent as not installed.
QCoro::Task<QList<AgentInstall>> detect();
QCoro::Task<QList<AgentInstall>> detect(const Options &options);
// The blocking form of detect(); call it off the main thread.
QList<AgentInstall> detectNow(const Options &options);

// The current user's login shell.
QString loginShell();

// ---- the pieces

// The script the login shell runs: the tool folders appended to PATH, a marker,
// then one "name<TAB>path<TAB>version" line per agent found.
QString probeScript();

struct Found {
    QString path;
    QString version;
    bool operator==(const Found &) const = default;
};

// The agents named in the probe's (trimmed) output after its marker.
std::map<AgentKind, Found> parseProbeOutput(const QString &output);

// Whether sign-in evidence for the agent is present in the home folder (or, for
// Claude Code, an API key in the environment).
bool isSignedIn(AgentKind agent, const QString &home);

} // namespace AgentDetector
} // namespace lindric
