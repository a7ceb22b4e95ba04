/*
 * Finds out which agent tools are installed, where, in which version and whether they are signed
 * in. detectNow has the login shell run the text from probeScript, and parseProbeOutput turns what
 * it prints into a map. The result holds one entry for each agent in allCases order, found or not,
 * and the sign-in check is made only for those found. The detect overloads offer the same work as
 * a coroutine task.
 */
#include "AgentKit/Detection/AgentDetector.h"

#include "AgentKit/Launcher/LoginShell.h"
#include "AgentKit/Launcher/ToolFolders.h"
#include "LindricCore/Awaited.h"
#include "LindricCore/Shell.h"
#include "Platform/UserAccount/UserAccount.h"

#include <QDir>
#include <QFileInfo>

namespace lindric {

std::optional<QString> installCommand(AgentKind agent)
{
    switch (agent) {
    case AgentKind::claude:
        return QStringLiteral("npm install -g @anthropic-ai/claude-code");
    case AgentKind::codex:
        return QStringLiteral("npm install -g @openai/codex");
    case AgentKind::deepseek:
        return std::nullopt;
    }
    return std::nullopt;
}

QString signInCommand(AgentKind agent)
{
    switch (agent) {
    case AgentKind::claude:
        return QStringLiteral("claude /login");
    case AgentKind::codex:
        return QStringLiteral("codex login");
    case AgentKind::deepseek:
        return QStringLiteral("deepseek login");
    }
    return {};
}

namespace AgentDetector {

namespace {

// Printed by the script before its results, so that anything a shell's startup files print earlier
// can be cut off.
constexpr QStringView marker = u"__lindric__";

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

} // namespace

QString loginShell()
{
    return UserAccount::loginShell();
}

QString probeScript()
{
    // The raw values serve both as the command names to look up and as the keys that
    // parseProbeOutput maps back to agents.
    QStringList names;
    for (AgentKind agent : allCases<AgentKind>())
        names << rawValue(agent);
    // The tool folders go after $PATH, so a tool on the user's own path wins. An agent that
    // `which` can't find prints nothing; each other one prints its name, path and first version
    // line, separated by tabs. The closing `true` gives the script exit status 0 whatever the loop
    // ended with.
    return QStringLiteral("export PATH=\"$PATH:") + agentToolFoldersJoined() + QStringLiteral("\"\n")
        + QStringLiteral("echo ") + marker.toString() + u'\n'
        + QStringLiteral("for a in ") + names.join(u' ') + QStringLiteral("; do\n")
        + QStringLiteral("  p=$(/usr/bin/which \"$a\" 2>/dev/null) || continue\n")
        + QStringLiteral("  printf '%s\\t%s\\t%s\\n' \"$a\" \"$p\" \"$(\"$p\" --version 2>/dev/null | head -n 1)\"\n")
        + QStringLiteral("done\n")
        + QStringLiteral("true\n");
}

std::map<AgentKind, Found> parseProbeOutput(const QString &output)
{
    std::map<AgentKind, Found> found;
    const qsizetype at = output.indexOf(marker);
    // Without the marker the script never got as far as its results, so nothing counts as found.
    if (at < 0)
        return found;
    const QStringList lines = output.sliced(at + marker.size()).split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(u'\t');
        // The runner trims the output, so when the last agent printed no version
        // its line has lost the tab before the empty version.
        const bool isLast = i == lines.size() - 1;
        // Each line is printed with both tabs, so two fields are accepted only at the end: a final
        // "codex\t/usr/bin/codex\t" arrives without its last tab and yields an empty version.
        if (fields.size() != 3 && !(isLast && fields.size() == 2))
            continue;
        const auto agent = fromRaw<AgentKind>(fields.at(0));
        if (!agent)
            continue;
        found[*agent] = Found{fields.at(1), fields.size() == 3 ? fields.at(2) : QString()};
    }
    return found;
}

// Tests only that a credentials file exists, or for claude that the API key variable is set; the
// contents aren't read, so an expired sign-in still counts.
bool isSignedIn(AgentKind agent, const QString &home)
{
    const QDir folder(home);
    switch (agent) {
    case AgentKind::claude:
        // On Linux Claude Code keeps its sign-in in this file; there is no keychain to ask.
        return exists(folder.filePath(QStringLiteral(".claude/.credentials.json")))
            || qEnvironmentVariableIsSet("ANTHROPIC_API_KEY");
    case AgentKind::codex:
        return exists(folder.filePath(QStringLiteral(".codex/auth.json")));
    case AgentKind::deepseek: {
        if (exists(folder.filePath(QStringLiteral(".deepseek/auth.json")))
            || exists(folder.filePath(QStringLiteral(".config/deepseek/auth.json"))))
            return true;
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        // An unset variable gives an empty string, which isn't absolute, so it is passed over just
        // like a relative path. This folder comes from the environment and doesn't depend on home.
        return QDir::isAbsolutePath(config) && exists(config + QStringLiteral("/deepseek/auth.json"));
    }
    }
    return false;
}

QList<AgentInstall> detectNow(const Options &options)
{
    const QString shell = options.shell.isEmpty() ? loginShell() : options.shell;
    const QString home = options.home.isEmpty() ? QDir::homePath() : options.home;

    // In a session of its own, ended with its process group when it takes too
    // long; the login shell hands the script to /bin/sh whatever shell it is.
    const Shell::Result probe = LoginShell::run(shell, probeScript(), {}, {}, options.timeout, options.grace);
    // A failed or timed-out probe gives an empty map, so the result then lists every agent as not
    // installed.
    const std::map<AgentKind, Found> found = probe ? parseProbeOutput(*probe) : std::map<AgentKind, Found>();

    QList<AgentInstall> installs;
    for (AgentKind agent : allCases<AgentKind>()) {
        const auto hit = found.find(agent);
        if (hit == found.end())
            installs.append({agent, std::nullopt, std::nullopt, false});
        else
            installs.append({agent, hit->second.path, hit->second.version, isSignedIn(agent, home)});
    }
    return installs;
}

QCoro::Task<QList<AgentInstall>> detect(const Options &options)
{
    // The options are captured by copy because the task can outlive the reference: the overload
    // below passes a temporary that is gone once it returns.
    return awaitedProcess([options] { return detectNow(options); });
}

QCoro::Task<QList<AgentInstall>> detect()
{
    return detect(Options{});
}

} // namespace AgentDetector
} // namespace lindric
