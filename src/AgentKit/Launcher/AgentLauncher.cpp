/*
 * Turns an idea, or a ready command line, into a LaunchPlan: the program, its arguments,
 * environment and folder, and whether the idea's task goes along. For an idea, command() writes
 * the agent's command line; then, for both plan() overloads, finish() has shellLine() put PATH in
 * front, loginShellLaunch() fit the result to the user's shell and environment() build the
 * variables. The command line is parsed by a shell, so paths, tasks and session identifiers are
 * quoted as they go in. startsTask() has to agree with what command() writes, because the plan's
 * flag comes from it.
 */
#include "AgentKit/Launcher/AgentLauncher.h"

#include "AgentKit/Launcher/ToolFolders.h"
#include "LindricCore/TextOps.h"
#include "Platform/UserAccount/UserAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QRegularExpression>

#include <algorithm>

namespace lindric {

namespace AgentLauncher {

namespace {

// Stops at one character, so "/" stays the root while "/a//" becomes "/a".
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

LaunchPlan finish(const QString &command, const QString &directory, const AppPaths &paths,
                  QHash<QString, QString> adding, bool startsTask)
{
    const ShellLaunch launch = loginShellLaunch(UserAccount::loginShell(), shellLine(command, paths));
    // Goes in after the caller's variables, so a caller can't replace the script that a non-POSIX
    // shell gets through the environment.
    for (auto it = launch.environment.begin(); it != launch.environment.end(); ++it)
        adding.insert(it.key(), it.value());
    return LaunchPlan{launch.executable, launch.arguments, environment(adding), directory, startsTask};
}

bool hasTask(const Idea &idea) { return !idea.task.isEmpty(); }

// An empty identifier counts as none; otherwise the agent would be told to resume a session with
// an empty name.
std::optional<QString> recordedSession(const Idea &idea)
{
    if (idea.sessionID && !idea.sessionID->isEmpty())
        return idea.sessionID;
    return std::nullopt;
}

} // namespace

// command() passes this text to Claude alone. The commands it describes have to be ones the helper
// script accepts, or the agent will be sent to run something that answers with the usage text.
QString systemPrompt(const QString &appName)
{
    return QStringLiteral("You are running in one session of ") + appName
        + QStringLiteral(
            ", a desktop app that runs coding-agent sessions side by side. A session works in its "
            "project's own folder; one started while another works there gets its own copy (a git "
            "worktree or a clone). The `vask` command on your PATH controls the app. When the user asks "
            "you to start, list or organize sessions, use it: `vask sessions` lists sessions and what "
            "each is doing; `vask projects` lists projects; `vask new [--project NAME | --quick] "
            "[--copy] [--agent claude|codex|deepseek] [--no-remote-control] \"TASK\"` starts a session "
            "with TASK as its first prompt, in this session's project unless told otherwise (--quick: "
            "no project, in the home folder; --copy: in its own copy), and a new Claude session opens "
            "from the phone through Remote Control unless --no-remote-control is given; `vask pin "
            "SESSION` and `vask unpin SESSION`; `vask remote-control SESSION on|off`; `vask "
            "add-project FOLDER`. SESSION is an ID from `vask sessions`, or `this`. Run `vask help` "
            "for details. It can't close sessions or type into them: the user does that in the app. "
            "Don't use it unless the user asks for something it does.");
}

bool startsTask(const Idea &idea, bool resume)
{
    if (!hasTask(idea))
        return false;
    // A resumed Claude idea without a recorded session has nothing to go back to, so it starts
    // again with its task. The other agents don't get the task a second time on resume.
    return !resume || (idea.agent == AgentKind::claude && !recordedSession(idea));
}

std::optional<QStringList> codexResume(const Idea &idea, bool resume)
{
    if (!resume)
        return std::nullopt;
    if (const auto session = recordedSession(idea))
        return QStringList{QStringLiteral("resume"), shellQuoted(*session)};
    // "--last" names no particular session, so it is kept for an idea that has a task and isn't in
    // place. In the remaining case command() adds neither a resume nor a task, and plain `codex`
    // opens.
    if (hasTask(idea) && !idea.isInPlace())
        return QStringList{QStringLiteral("resume"), QStringLiteral("--last")};
    return std::nullopt;
}

QStringList userNotifyCommand(const QString &configText)
{
    // The list may run over several lines, since the item group takes anything up to the first
    // "]". Only double-quoted items are picked out of it.
    static const QRegularExpression notifyLine(QStringLiteral(R"re(^\s*notify\s*=\s*\[(?<items>[^\]]*)\])re"),
                                               QRegularExpression::MultilineOption);
    static const QRegularExpression quotedItem(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));

    const QRegularExpressionMatch line = notifyLine.match(configText);
    if (!line.hasMatch())
        return {};
    QStringList words;
    auto items = quotedItem.globalMatch(line.captured(QStringLiteral("items")));
    while (items.hasNext()) {
        const QString raw = items.next().captured(1);
        QString word;
        word.reserve(raw.size());
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // Undoes just the escaped backslash and the escaped quote, so a\"b becomes a"b. Any
            // other escape keeps its backslash: \n stays two characters.
            if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size()
                && (raw[i + 1] == QLatin1Char('\\') || raw[i + 1] == QLatin1Char('"'))) {
                word += raw[++i];
            } else {
                word += raw[i];
            }
        }
        words.append(word);
    }
    return words;
}

QString tomlString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\') {
            out += QLatin1String("\\\\");
        } else if (u == u'"') {
            out += QLatin1String("\\\"");
        } else if (u < 0x20 || u == 0x7f) {
            // Control characters cannot stand in a TOML basic string.
            out += QLatin1String("\\u") + QString::number(uint(u), 16).rightJustified(4, QLatin1Char('0')).toUpper();
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// The notify value given on the command line takes the place of the one in the user's
// configuration, so the user's own command is added after the helper's. With ["say", "done"]
// configured, the list is the helper, "codex-notify", "say" and "done"; the helper's codex-notify
// branch then runs `say done` with the event's JSON as a last argument. A configuration that is
// missing or can't be read leaves just the first two.
QString codexNotify(const AppPaths &paths, const QString &configPath)
{
    QString config;
    QFile file(configPath);
    if (file.open(QIODevice::ReadOnly))
        config = QString::fromUtf8(file.readAll());

    QStringList words{paths.helper(), QStringLiteral("codex-notify")};
    words += userNotifyCommand(config);
    QStringList written;
    written.reserve(words.size());
    for (const QString &word : words)
        written.append(tomlString(word));
    return QStringLiteral("notify=[") + written.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString command(const Idea &idea, const Project &, bool resume, const LaunchOptions &options,
                const AppPaths &paths)
{
    QStringList words;
    switch (idea.agent) {
    case AgentKind::claude:
        words << QStringLiteral("claude");
        if (options.remoteControl)
            words << QStringLiteral("--remote-control");
        // The settings file is the one Helper::install() writes, so that has to have run before
        // the agent starts.
        words << QStringLiteral("--settings") << shellQuoted(paths.claudeSettings());
        words << QStringLiteral("--append-system-prompt") << shellQuoted(systemPrompt(options.appName));
        if (options.skipPermissions)
            words << QStringLiteral("--dangerously-skip-permissions");
        // Resuming and handing over a task exclude each other: with a recorded session the
        // conversation already has its task.
        if (const auto session = recordedSession(idea); resume && session)
            words << QStringLiteral("--resume") << shellQuoted(*session);
        else if (startsTask(idea, resume))
            words << shellQuoted(idea.task);
        break;
    case AgentKind::codex: {
        const QString config = QDir::homePath() + QStringLiteral("/.codex/config.toml");
        // Two layers of quoting: tomlString() inside for Codex, shellQuoted() outside for the
        // shell that parses this line.
        words << QStringLiteral("codex") << QStringLiteral("-c") << shellQuoted(codexNotify(paths, config));
        if (options.skipPermissions)
            words << QStringLiteral("--dangerously-bypass-approvals-and-sandbox");
        if (const auto resumeWords = codexResume(idea, resume))
            words << *resumeWords;
        else if (startsTask(idea, resume))
            words << shellQuoted(idea.task);
        break;
    }
    case AgentKind::deepseek:
        words << QStringLiteral("deepseek");
        // A recorded session isn't used for this agent; resuming always means the last one.
        if (resume)
            words << QStringLiteral("resume") << QStringLiteral("--last");
        else if (hasTask(idea))
            words << shellQuoted(idea.task);
        break;
    }
    return words.join(QLatin1Char(' '));
}

QStringList environment(const QHash<QString, QString> &adding, const QProcessEnvironment &base)
{
    QHash<QString, QString> variables;
    for (const QString &name : base.keys()) {
        // Keeps the variables of an agent session from which the application itself may have been
        // started away from the new agent. The caller's additions come later and aren't filtered.
        if (name.startsWith(QLatin1String("CLAUDE")) || name.startsWith(QLatin1String("CODEX")))
            continue;
        variables.insert(name, base.value(name));
    }
    // The terminal variables are set whatever the base holds, while LANG is filled in only when
    // absent, so the user's language stays.
    variables.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    variables.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    if (!variables.contains(QStringLiteral("LANG")))
        variables.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    // Comes last so that the caller's values win over both the base and the defaults above.
    for (auto it = adding.begin(); it != adding.end(); ++it)
        variables.insert(it.key(), it.value());

    // The order of the entries is that of the hash and may change between runs; each name occurs
    // once.
    QStringList entries;
    entries.reserve(variables.size());
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        entries.append(it.key() + QLatin1Char('=') + it.value());
    return entries;
}

// The application's bin folder goes first, so its `vask` is the one found, and the tool folders go
// last, behind the user's own PATH. This runs after the shell's start-up files, which therefore
// can't undo it. exec covers one simple command: in "a && b", b would never run.
QString shellLine(const QString &command, const AppPaths &paths)
{
    return QStringLiteral("export PATH=") + shellQuoted(withoutTrailingSlash(paths.bin()))
        + QStringLiteral(":\"$PATH:") + agentToolFoldersJoined() + QStringLiteral("\"; exec ") + command;
}

// Goes by the file name alone, so "/usr/bin/zsh" counts. A shell not listed, such as fish, takes
// the /bin/sh route in loginShellLaunch(), which also works for a POSIX one.
bool isPosixShell(const QString &shell)
{
    static const QStringList posix{
        QStringLiteral("sh"),   QStringLiteral("bash"),  QStringLiteral("dash"),  QStringLiteral("zsh"),
        QStringLiteral("ksh"),  QStringLiteral("ksh93"), QStringLiteral("mksh"),  QStringLiteral("lksh"),
        QStringLiteral("oksh"), QStringLiteral("pdksh"), QStringLiteral("yash"),  QStringLiteral("ash"),
        QStringLiteral("posh"),
    };
    return posix.contains(QFileInfo(shell).fileName());
}

ShellLaunch loginShellLaunch(const QString &shell, const QString &script)
{
    // The shell is both a login and an interactive one, so that either kind of start-up file can
    // add to PATH.
    const QStringList flags{QStringLiteral("-l"), QStringLiteral("-i"), QStringLiteral("-c")};
    if (isPosixShell(shell))
        return ShellLaunch{shell, flags + QStringList{script}, {}};
    // The login shell still runs its start-up files (and so sets the user's PATH);
    // the line it runs is the same for every shell and holds no data.
    const QString variable = QLatin1String(scriptVariable);
    // The single quotes take the inner line through the outer shell untouched, so that /bin/sh is
    // the one that expands the variable, and the script never meets the outer shell's syntax.
    const QString fixedLine = QStringLiteral("exec /bin/sh -c 'eval \"$%1\"'").arg(variable);
    // The script begins by unsetting its own variable. eval already holds the text by then, and
    // the agent doesn't inherit a copy of the whole script.
    return ShellLaunch{shell, flags + QStringList{fixedLine},
                       {{variable, QStringLiteral("unset %1; ").arg(variable) + script}}};
}

LaunchPlan plan(const Idea &idea, const Project &project, bool resume, const LaunchOptions &options,
                const AppPaths &paths)
{
    // The helper script depends on these: without them its post() silently does nothing and its
    // control() exits with 2. The identifier is also the first part of each event file's name,
    // from which HookEvent::take() reads the idea.
    const QHash<QString, QString> adding{
        {QStringLiteral("LINDRIC_IDEA_ID"), idea.id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("LINDRIC_INBOX"), withoutTrailingSlash(paths.inbox())},
        {QStringLiteral("LINDRIC_REQUESTS"), withoutTrailingSlash(paths.requests())},
        {QStringLiteral("LINDRIC_REPLIES"), withoutTrailingSlash(paths.replies())},
    };
    return finish(command(idea, project, resume, options, paths), idea.copyPath, paths, adding,
                  startsTask(idea, resume));
}

LaunchPlan plan(const QString &command, const QString &directory, const AppPaths &paths,
                const QHash<QString, QString> &environment)
{
    // A ready command line carries no idea's task, so the flag is always false.
    return finish(command, directory, paths, environment, false);
}

qsizetype longestArgument(const LaunchPlan &plan)
{
    // The kernel counts bytes as the program receives them: UTF-8, plus the NUL.
    qsizetype longest = plan.executable.toUtf8().size() + 1;
    // The environment counts too, because a non-POSIX shell gets the whole script there instead of
    // as an argument. The measure is the longest single string, not the sum: "é" is one character
    // but counts 3, two bytes and the NUL.
    for (const QStringList *strings : {&plan.arguments, &plan.environment}) {
        for (const QString &string : *strings)
            longest = std::max(longest, string.toUtf8().size() + 1);
    }
    return longest;
}

bool fitsArgumentLimit(const LaunchPlan &plan)
{
    // The limit itself still fits, as the NUL is already in the count.
    return longestArgument(plan) <= argumentLimit;
}

} // namespace AgentLauncher

} // namespace lindric
