/*
 * Checks how an idea is turned into a process launch: the agent's command line, the shell line
 * that wraps it, the login shell's arguments and the environment. Most tests compare generated
 * text against tables, using a made-up data folder. The last one runs the result in whichever real
 * shells are installed, with stub agents that record what reached them. Codex's settings are
 * looked up through HOME, so the class points that variable at a temporary folder before anything
 * else and has to put it back after changing it.
 */
#include "AgentKit/Launcher/AgentLauncher.h"
#include "AgentKit/Launcher/ToolFolders.h"
#include "LindricCore/TextOps.h"
#include "Platform/UserAccount/UserAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace lindric;

// Needed for these types to serve as table columns, which pass through QVariant.
Q_DECLARE_METATYPE(lindric::AgentKind)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

const QString ideaText = QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0");

// The defaults describe a fresh idea: no session, in-place unset, and a copy folder that the plan
// must use as its working directory.
Idea makeIdea(AgentKind agent, QString task, std::optional<QString> session = {}, std::optional<bool> inPlace = {},
              QString copyPath = QStringLiteral("/work/site"))
{
    Idea idea;
    // Parsed from lower case, while the environment checks expect the upper-case text. QUuid
    // remembers no spelling, so the capitals have to come from the launcher.
    idea.id = QUuid::fromString(ideaText.toLower());
    idea.title = QStringLiteral("Idea");
    idea.task = std::move(task);
    idea.agent = agent;
    idea.slug = QStringLiteral("idea");
    idea.copyPath = std::move(copyPath);
    idea.sessionID = std::move(session);
    idea.inPlace = inPlace;
    return idea;
}

// A file that can't be opened reads as empty, which then shows up as a mismatch in the caller's
// comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so callers can name deep paths in an empty temporary folder. A
// failed write aborts the whole run, since later checks would be judging a missing fixture.
void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    file.close();
    // Without the owner's execute bit the shells could not start a stub script.
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList nulSeparated(const QByteArray &bytes)
{
    QStringList list;
    // Each recorded item ends in a zero byte, so a split leaves one empty piece at the end: "a",
    // 0, "b", 0 gives a, b and an empty one. Removing just that piece keeps a genuine empty last
    // argument.
    QList<QByteArray> pieces = bytes.split('\0');
    if (!pieces.isEmpty() && pieces.last().isEmpty())
        pieces.removeLast();
    for (const QByteArray &piece : pieces)
        list << QString::fromUtf8(piece);
    return list;
}

} // namespace

class AgentLauncherTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // These paths are only compared as text. The test that runs programs builds its own folders.
    const AppPaths m_paths{QStringLiteral("/D")};
    // Both switches are off, and the name is the one that must appear in the system prompt.
    const LaunchOptions m_plain{false, false, QStringLiteral("Ostrel")};

    // Expected commands take the prompt from the launcher itself, so the command rows check its
    // place and quoting. Its wording is checked separately.
    QString prompt() const { return shellQuoted(AgentLauncher::systemPrompt(QStringLiteral("Ostrel"))); }
    QString claudeHead() const
    {
        return QStringLiteral("claude --settings '/D/hooks/claude-settings.json' --append-system-prompt ") + prompt();
    }
    // Holds when no Codex configuration exists. The value is TOML, and the outer single quotes
    // keep the shell from touching its double quotes.
    QString codexHead() const { return QStringLiteral("codex -c 'notify=[\"/D/bin/vask\",\"codex-notify\"]'"); }
    QString configPath() const { return m_home.filePath(QStringLiteral(".codex/config.toml")); }

private slots:
    void initTestCase()
    {
        // Codex's configuration is read from the home folder.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // Makes sure Qt really follows the changed variable. Otherwise the tests would read the
        // configuration of whoever runs them, and the results would depend on it.
        QCOMPARE(QDir::homePath(), m_home.path());
    }

    // Qt Test calls this before each data row too, so a configuration written by one row can't
    // leak into the next or into the command rows.
    void init() { QFile::remove(configPath()); }

    void systemPromptNamesTheApplication()
    {
        const QString text = AgentLauncher::systemPrompt(QStringLiteral("Ostrel"));
        QVERIFY(text.startsWith(QStringLiteral("You are running in one session of Ostrel, a desktop app that runs")));
        QVERIFY(text.endsWith(QStringLiteral("Don't use it unless the user asks for something it does.")));
        QVERIFY(!text.contains(QLatin1Char('\n')));
        QVERIFY(text.contains(QStringLiteral("`vask new [--project NAME | --quick] [--copy] [--agent claude|codex|deepseek] "
                                             "[--no-remote-control] \"TASK\"`")));
    }

    // A row's last column says whether the command hands the task to the agent. It is false for an
    // empty task and for a resume that picks up an earlier conversation.
    void command_data()
    {
        QTest::addColumn<AgentKind>("agent");
        QTest::addColumn<QString>("task");
        QTest::addColumn<std::optional<QString>>("session");
        QTest::addColumn<std::optional<bool>>("inPlace");
        QTest::addColumn<bool>("resume");
        QTest::addColumn<LaunchOptions>("options");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("startsTask");

        const std::optional<QString> none;
        const std::optional<bool> unset;
        const LaunchOptions all{true, true, QStringLiteral("Ostrel")};

        // Inside single quotes an apostrophe has to close the quotes, add an escaped one and
        // reopen them, so it's becomes 'it'\''s'.
        QTest::newRow("new claude") << AgentKind::claude << "it's done" << none << unset << false << m_plain
                                    << claudeHead() + QStringLiteral(" 'it'\\''s done'") << true;
        // Fixes the order with both switches on: remote control comes directly after the program
        // name, and the permission switch directly before the task.
        QTest::newRow("claude with every option") << AgentKind::claude << "go" << none << unset << false << all
                                                  << QStringLiteral("claude --remote-control --settings '/D/hooks/claude-settings.json' "
                                                                    "--append-system-prompt ") + prompt()
                                                         + QStringLiteral(" --dangerously-skip-permissions 'go'")
                                                  << true;
        QTest::newRow("claude without task") << AgentKind::claude << "" << none << unset << false << m_plain << claudeHead() << false;
        // With a session to return to, the task is left out so that it isn't given a second time.
        QTest::newRow("resumed claude with session") << AgentKind::claude << "go" << std::optional<QString>("s-1") << unset
                                                     << true << m_plain << claudeHead() + QStringLiteral(" --resume 's-1'") << false;
        // Without a session id there is nothing to resume, so the launch falls back to giving the
        // task.
        QTest::newRow("resumed claude without session") << AgentKind::claude << "go" << none << unset << true << m_plain
                                                        << claudeHead() + QStringLiteral(" 'go'") << true;
        QTest::newRow("resumed claude with nothing") << AgentKind::claude << "" << none << unset << true << all
                                                     << QStringLiteral("claude --remote-control --settings '/D/hooks/claude-settings.json' "
                                                                       "--append-system-prompt ") + prompt()
                                                            + QStringLiteral(" --dangerously-skip-permissions")
                                                     << false;
        // A stored session matters only on resume; a fresh launch ignores it and gives the task.
        QTest::newRow("fresh claude with session gets task") << AgentKind::claude << "go" << std::optional<QString>("s-1")
                                                             << unset << false << m_plain << claudeHead() + QStringLiteral(" 'go'") << true;

        QTest::newRow("new codex") << AgentKind::codex << "fix it" << none << unset << false << m_plain
                                   << codexHead() + QStringLiteral(" 'fix it'") << true;
        // Codex has its own permission switch and gets no remote-control argument, even though
        // that option is on here.
        QTest::newRow("codex skipping permissions") << AgentKind::codex << "" << none << unset << false << all
                                                    << codexHead() + QStringLiteral(" --dangerously-bypass-approvals-and-sandbox") << false;
        QTest::newRow("resumed codex with thread") << AgentKind::codex << "x" << std::optional<QString>("th-1") << unset << true
                                                   << m_plain << codexHead() + QStringLiteral(" resume 'th-1'") << false;
        // Without a thread id, Codex is asked for its latest session. An unset in-place value
        // behaves like false, as the next row shows.
        QTest::newRow("resumed codex in its own copy") << AgentKind::codex << "x" << none << std::optional<bool>(false) << true
                                                       << m_plain << codexHead() + QStringLiteral(" resume --last") << false;
        QTest::newRow("resumed codex, in-place unset") << AgentKind::codex << "x" << none << unset << true << m_plain
                                                       << codexHead() + QStringLiteral(" resume --last") << false;
        // Working in place rules out --last, and the task isn't repeated either, so Codex starts
        // bare.
        QTest::newRow("resumed codex in place") << AgentKind::codex << "x" << none << std::optional<bool>(true) << true
                                                << m_plain << codexHead() << false;
        // Differs from the in-place-unset row only in its empty task, and that is enough to drop
        // the resume arguments.
        QTest::newRow("resumed codex without task") << AgentKind::codex << "" << none << unset << true << m_plain << codexHead()
                                                    << false;
        QTest::newRow("fresh codex with thread gets task") << AgentKind::codex << "x" << std::optional<QString>("th-1") << unset
                                                           << false << m_plain << codexHead() + QStringLiteral(" 'x'") << true;

        // DeepSeek receives none of the option switches. Double quotes need no escaping inside
        // single quotes.
        QTest::newRow("new deepseek") << AgentKind::deepseek << "a \"b\"" << none << unset << false << all
                                      << QStringLiteral("deepseek 'a \"b\"'") << true;
        QTest::newRow("deepseek without task") << AgentKind::deepseek << "" << none << unset << false << m_plain
                                               << QStringLiteral("deepseek") << false;
        QTest::newRow("resumed deepseek without task") << AgentKind::deepseek << "" << none << unset << true << m_plain
                                                       << QStringLiteral("deepseek resume --last") << false;
        // A resumed DeepSeek gets --last whatever the task or session, so the id given here
        // doesn't appear.
        QTest::newRow("resumed deepseek with task") << AgentKind::deepseek << "x" << std::optional<QString>("s") << unset << true
                                                    << m_plain << QStringLiteral("deepseek resume --last") << false;
    }

    void command()
    {
        QFETCH(AgentKind, agent);
        QFETCH(QString, task);
        QFETCH(std::optional<QString>, session);
        QFETCH(std::optional<bool>, inPlace);
        QFETCH(bool, resume);
        QFETCH(LaunchOptions, options);
        QFETCH(QString, expected);
        QFETCH(bool, startsTask);

        const Idea idea = makeIdea(agent, task, session, inPlace);
        QCOMPARE(AgentLauncher::command(idea, Project{}, resume, options, m_paths), expected);
        QCOMPARE(AgentLauncher::startsTask(idea, resume), startsTask);
        // The plan works out its flag separately from the text of the command, so both are held to
        // the same expectation.
        QCOMPARE(AgentLauncher::plan(idea, Project{}, resume, options, m_paths).startsTask, startsTask);
    }

    // The expected setting puts the helper first and the user's own notify command after it as
    // further elements, so that command isn't lost when the launch overrides the setting.
    void codexNotify_data()
    {
        QTest::addColumn<std::optional<QString>>("config");
        QTest::addColumn<QString>("expected");

        const QString bare = QStringLiteral("notify=[\"/D/bin/vask\",\"codex-notify\"]");
        QTest::newRow("no file") << std::optional<QString>() << bare;
        QTest::newRow("no notify line") << std::optional<QString>("model = \"o3\"\n") << bare;
        QTest::newRow("commented line") << std::optional<QString>("# notify = [\"say\"]\n") << bare;
        // The escaped quotes are decoded to a "b" and then escaped again on output. The row also
        // shows that an indented line after another key is found.
        QTest::newRow("user's command") << std::optional<QString>("model = \"x\"\n  notify = [\"say\", \"a \\\"b\\\"\"]\n")
                                        << QStringLiteral("notify=[\"/D/bin/vask\",\"codex-notify\",\"say\",\"a \\\"b\\\"\"]");
        // The array may span lines; its spacing and line breaks are not carried into the result.
        QTest::newRow("array over lines") << std::optional<QString>("notify = [\n  \"notify-send\",\n  \"-t\", \"5\"\n]\n")
                                          << QStringLiteral("notify=[\"/D/bin/vask\",\"codex-notify\",\"notify-send\",\"-t\",\"5\"]");
        QTest::newRow("backslashes") << std::optional<QString>("notify = [\"C:\\\\bin\\\\x\", \"tab\\tstays\"]")
                                     << QStringLiteral("notify=[\"/D/bin/vask\",\"codex-notify\",\"C:\\\\bin\\\\x\",\"tab\\\\tstays\"]");
        QTest::newRow("literal strings not taken") << std::optional<QString>("notify = ['say', \"b\"]")
                                                   << QStringLiteral("notify=[\"/D/bin/vask\",\"codex-notify\",\"b\"]");
        QTest::newRow("first match wins") << std::optional<QString>("notify = [\"a\"]\nnotify = [\"b\"]\n")
                                          << QStringLiteral("notify=[\"/D/bin/vask\",\"codex-notify\",\"a\"]");
    }

    void codexNotify()
    {
        QFETCH(std::optional<QString>, config);
        QFETCH(QString, expected);
        // Rows without a configuration rely on init having removed the previous file.
        if (config)
            writeFile(configPath(), config->toUtf8());
        QCOMPARE(AgentLauncher::codexNotify(m_paths, configPath()), expected);
        // Codex launches read the same file from the home folder.
        const Idea idea = makeIdea(AgentKind::codex, QString());
        // The task is empty, so the command ends right after the setting and can be compared
        // whole. It finds the file through HOME, which shows that both routes agree.
        QCOMPARE(AgentLauncher::command(idea, Project{}, false, m_plain, m_paths),
                 QStringLiteral("codex -c ") + shellQuoted(expected));
    }

    void tomlString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "say" << "\"say\"";
        // The text a\"b has both special characters. The backslash is doubled and the quote gets
        // its own, giving a\\\"b between the outer quotes.
        QTest::newRow("quote and backslash") << "a\\\"b" << "\"a\\\\\\\"b\"";
        QTest::newRow("newline cannot end the string") << "a\nb = 1" << "\"a\\u000Ab = 1\"";
        // Tab, carriage return and delete are 9, 13 and 127, written as four upper-case hex
        // digits.
        QTest::newRow("other controls") << QStringLiteral("\t\r\x7f") << "\"\\u0009\\u000D\\u007F\"";
        QTest::newRow("non-ASCII kept") << QStringLiteral("caf\u00E9") << QStringLiteral("\"caf\u00E9\"");
    }

    void tomlString()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(AgentLauncher::tomlString(text), expected);
    }

    // Of the ten inherited variables, the three starting with CLAUDE or CODEX are dropped. The
    // prefix must match at the start and in capitals, so MY_CLAUDE_THING and claude_lower stay.
    // The terminal variables are replaced, and a given value beats an inherited one. Adding EXTRA
    // to the seven left makes the eight expected entries.
    void environment()
    {
        QProcessEnvironment base;
        base.insert("CLAUDECODE", "1");
        base.insert("CLAUDE_CONFIG_DIR", "/x");
        base.insert("CODEX_HOME", "/y");
        base.insert("MY_CLAUDE_THING", "kept");
        base.insert("claude_lower", "kept");
        base.insert("LANG", "C");
        base.insert("TERM", "dumb");
        base.insert("COLORTERM", "no");
        base.insert("EDITOR", "vi");
        base.insert("OVERRIDE", "inherited");
        QStringList got = AgentLauncher::environment({{"OVERRIDE", "given"}, {"EXTRA", "a=b"}}, base);
        // Sorted because the order of the entries is not part of what is checked. Capitals sort
        // before small letters, so claude_lower comes last.
        got.sort();
        QCOMPARE(got, (QStringList{"COLORTERM=truecolor", "EDITOR=vi", "EXTRA=a=b", "LANG=C", "MY_CLAUDE_THING=kept",
                                   "OVERRIDE=given", "TERM=xterm-256color", "claude_lower=kept"}));

        // From an empty base only the two terminal variables and a default LANG appear. The
        // earlier case shows that an inherited LANG=C is not replaced.
        const QStringList withoutLang = AgentLauncher::environment({}, QProcessEnvironment());
        QVERIFY(withoutLang.contains("LANG=en_US.UTF-8"));
        QCOMPARE(withoutLang.size(), 3);
    }

    void shellLineQuotesTheHelperFolder()
    {
        const AppPaths odd(QStringLiteral("/home/u/My Data's"));
        // The data folder sits in single quotes because it may contain blanks or apostrophes. The
        // rest is in double quotes so that the shell still expands $PATH and $HOME. The helper's
        // folder comes first and therefore wins over other programs of the same name.
        QCOMPARE(AgentLauncher::shellLine(QStringLiteral("claude"), odd),
                 QStringLiteral("export PATH='/home/u/My Data'\\''s/bin':\"$PATH:/opt/homebrew/bin:/usr/local/bin:$HOME/.local/bin:"
                                "$HOME/.npm-global/bin:$HOME/.codex/bin:$HOME/.deepseek/bin\"; exec claude"));
        // Matches the six folders listed after $PATH above, so adding a folder means updating
        // both.
        QCOMPARE(agentToolFolders().size(), 6);
    }

    void planForAnIdea()
    {
        const Idea idea = makeIdea(AgentKind::deepseek, QStringLiteral("t"));
        const LaunchPlan plan = AgentLauncher::plan(idea, Project{}, false, m_plain, m_paths);
        // Built from the account's own login shell, so the test passes whichever shell the person
        // running it uses.
        const auto expected = AgentLauncher::loginShellLaunch(UserAccount::loginShell(),
                                                              AgentLauncher::shellLine(QStringLiteral("deepseek 't'"), m_paths));
        QCOMPARE(plan.executable, UserAccount::loginShell());
        QCOMPARE(plan.arguments, expected.arguments);
        QCOMPARE(plan.directory, QStringLiteral("/work/site"));
        QVERIFY(plan.startsTask);
        for (const QString &entry : {"LINDRIC_IDEA_ID=" + ideaText, QStringLiteral("LINDRIC_INBOX=/D/inbox"),
                                     QStringLiteral("LINDRIC_REQUESTS=/D/requests"), QStringLiteral("LINDRIC_REPLIES=/D/replies"),
                                     QStringLiteral("TERM=xterm-256color"), QStringLiteral("COLORTERM=truecolor")})
            QVERIFY2(plan.environment.contains(entry), qPrintable(entry));
        // PATH is inherited, so it can only be demanded when the test process has one itself.
        QVERIFY(!plan.environment.filter(QRegularExpression("^PATH=")).isEmpty() || qEnvironmentVariableIsEmpty("PATH"));
    }

    // Here the text goes into the shell line unquoted, because its && must work as an operator. No
    // idea is involved, so no task is started.
    void planForAPlainCommand()
    {
        const LaunchPlan plan = AgentLauncher::plan(QStringLiteral("npm install -g x && x login"), QStringLiteral("/home/u"),
                                                    m_paths, {{"EXTRA", "1"}});
        QCOMPARE(plan.executable, UserAccount::loginShell());
        QCOMPARE(plan.arguments, AgentLauncher::loginShellLaunch(plan.executable,
                                                                 AgentLauncher::shellLine("npm install -g x && x login", m_paths))
                                     .arguments);
        QCOMPARE(plan.directory, QStringLiteral("/home/u"));
        QVERIFY(!plan.startsTask);
        QVERIFY(plan.environment.contains("EXTRA=1"));
        // The plan must not add an idea id, but one may be inherited when the tests themselves run
        // in an environment that has it.
        QVERIFY(plan.environment.filter(QRegularExpression("^LINDRIC_IDEA_ID=")).isEmpty()
                || qEnvironmentVariableIsSet("LINDRIC_IDEA_ID"));
    }

    // Shells are judged by the file name, whatever folder they are in. A name that isn't
    // recognised counts as not POSIX and takes the indirect route.
    void loginShellLaunch_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<bool>("posix");
        QTest::newRow("bash") << "/bin/bash" << true;
        QTest::newRow("dash") << "/usr/bin/dash" << true;
        QTest::newRow("zsh") << "/usr/bin/zsh" << true;
        QTest::newRow("sh") << "/bin/sh" << true;
        QTest::newRow("mksh") << "/bin/mksh" << true;
        QTest::newRow("fish") << "/usr/bin/fish" << false;
        QTest::newRow("tcsh") << "/bin/tcsh" << false;
        QTest::newRow("nu") << "/home/u/.cargo/bin/nu" << false;
        QTest::newRow("unknown") << "/usr/local/bin/myshell" << false;
    }

    void loginShellLaunch()
    {
        QFETCH(QString, shell);
        QFETCH(bool, posix);
        const QString script = AgentLauncher::shellLine(QStringLiteral("claude 'a\\'b'"), m_paths);
        const auto launch = AgentLauncher::loginShellLaunch(shell, script);
        QCOMPARE(AgentLauncher::isPosixShell(shell), posix);
        QCOMPARE(launch.executable, shell);
        // Both routes use the same flags: login and interactive, so the start-up files are read,
        // then the command.
        QCOMPARE(launch.arguments.mid(0, 3), (QStringList{"-l", "-i", "-c"}));
        if (posix) {
            QCOMPARE(launch.arguments.value(3), script);
            QVERIFY(launch.environment.isEmpty());
        } else {
            // A fixed line with no data in it; the script travels in the environment.
            QCOMPARE(launch.arguments.value(3), QStringLiteral("exec /bin/sh -c 'eval \"$LINDRIC_LAUNCH\"'"));
            // The variable is cleared before the script runs, so the agent doesn't inherit it. The
            // shell has already expanded it by then, so the script isn't lost.
            QCOMPARE(launch.environment.value("LINDRIC_LAUNCH"), "unset LINDRIC_LAUNCH; " + script);
        }
    }

    // Runs the generated command line in real shells with stub agents that
    // record their arguments and environment.
    void runsInRealShells_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<AgentKind>("agent");
        for (const char *shell : {"/bin/bash", "/bin/dash", "/usr/bin/zsh", "/usr/bin/fish"}) {
            for (AgentKind agent : allCases<AgentKind>())
                QTest::addRow("%s %s", qPrintable(QFileInfo(QString::fromUtf8(shell)).fileName()), qPrintable(rawValue(agent)))
                    << QString::fromUtf8(shell) << agent;
        }
    }

    // Covers what comparing text can't: whether real shells deliver the arguments unchanged. The
    // plan is made for the account's own shell, so its launch part is rebuilt for the shell of
    // this row.
    void runsInRealShells()
    {
        QFETCH(QString, shell);
        QFETCH(AgentKind, agent);
        // Not every machine has all these shells, so a missing one is skipped and not counted as a
        // failure.
        if (!QFileInfo(shell).isExecutable())
            QSKIP("shell not installed");

        QTemporaryDir root;
        const QString home = root.filePath("home");
        // The blank and the apostrophe exercise the quoting of the data folder in PATH and in the
        // helper's path.
        const AppPaths paths(root.filePath("Data Folder's"));
        const QString copy = root.filePath("copy");
        // The process starts in this folder, so it has to exist before the launch.
        QVERIFY(QDir().mkpath(copy));
        // Quiet start-up files of our own, so the user's own never run.
        writeFile(home + "/.zshrc", "");
        writeFile(home + "/.bashrc", "");
        writeFile(home + "/.config/fish/config.fish", "");
        // A real line break inside the quotes must not break the TOML that Codex reads.
        writeFile(home + "/.codex/config.toml", "notify = [\"notify-send\", \"line\nbreak\"]\n");

        const QString record = root.filePath("record");
        // Records the path it was started by, its arguments and its environment, each item ended
        // by a zero byte because the task itself contains a line break. The record folder is built
        // into the script, so the stub needs no variable to find it.
        const QString stub = QStringLiteral("#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > %1/argv\nenv -0 > %1/env\n")
                                 .arg(shellQuoted(record));
        QVERIFY(QDir().mkpath(record));
        // Placed in the folder that comes first in PATH, so the stubs hide any agents that are
        // really installed.
        for (const char *name : {"claude", "codex", "deepseek"})
            writeFile(paths.bin() + "/" + name, stub.toUtf8(), true);

        // Gathers text a shell might act on: a variable, two forms of command substitution,
        // backslashes, history marks, a line break and a semicolon. One surviving expansion or
        // split would change the recorded argument.
        const QString task = QStringLiteral("it's \"done\" $HOME `echo no` $(echo no) \\ \\' !! !$ \u00E9\nsecond\tline ;exit 3");
        const Idea idea = makeIdea(agent, task, {}, {}, copy);
        const LaunchOptions options{false, false, QStringLiteral("Ostrel")};

        // Set before planning, because the Codex configuration is read and the environment
        // inherited at that point. The other two variables are there to be stripped.
        qputenv("HOME", QFile::encodeName(home));
        qputenv("CLAUDECODE", "1");
        qputenv("CODEX_HOME", "/nowhere");
        const LaunchPlan plan = AgentLauncher::plan(idea, Project{}, false, options, paths);
        const QString command = AgentLauncher::command(idea, Project{}, false, options, paths);
        // Restored with no check in between: a failing check returns from the test at once and
        // would leave the changed variables to later rows.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qunsetenv("CLAUDECODE");
        qunsetenv("CODEX_HOME");

        // The same plan as for an account whose login shell is `shell`.
        const auto launch = AgentLauncher::loginShellLaunch(shell, AgentLauncher::shellLine(command, paths));
        // If the account's own shell isn't POSIX, the plan already carries a script for it. That
        // entry is removed so that only the one for the tested shell is passed on.
        QStringList environment = plan.environment.filter(QRegularExpression("^(?!LINDRIC_LAUNCH=)"));
        for (auto it = launch.environment.begin(); it != launch.environment.end(); ++it)
            environment << it.key() + "=" + it.value();
        // Removed before being added again, so that the list holds one HOME and it is this row's
        // folder.
        environment.removeIf([](const QString &e) { return e.startsWith("HOME="); });
        environment << "HOME=" + home;

        QProcess process;
        process.setProgram(launch.executable);
        process.setArguments(launch.arguments);
        process.setEnvironment(environment);
        process.setWorkingDirectory(plan.directory);
        process.start();
        QVERIFY(process.waitForStarted());
        // Closing the input gives an interactive shell end of file, so it can't sit waiting for
        // someone to type.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(60000));
        // With no record the stub never ran, and the shell's own error output is the best clue to
        // why.
        QVERIFY2(QFileInfo::exists(record + "/argv"), process.readAllStandardError().constData());

        const QStringList argv = nulSeparated(readAll(record + "/argv"));
        // The first item is the stub's full path, which proves that the shell found it through
        // PATH in the helper's folder.
        QStringList expected{paths.bin() + "/" + rawValue(agent)};
        switch (agent) {
        case AgentKind::claude:
            expected << "--settings" << paths.claudeSettings() << "--append-system-prompt"
                     << AgentLauncher::systemPrompt("Ostrel") << task;
            break;
        case AgentKind::codex:
            expected << "-c"
                     << QStringLiteral("notify=[\"%1\",\"codex-notify\",\"notify-send\",\"line\\u000Abreak\"]").arg(paths.helper())
                     << task;
            break;
        case AgentKind::deepseek:
            expected << task;
            break;
        }
        QCOMPARE(argv, expected);

        QStringList env = nulSeparated(readAll(record + "/env"));
        QVERIFY(env.contains("LINDRIC_IDEA_ID=" + ideaText));
        QVERIFY(env.contains("LINDRIC_INBOX=" + paths.inbox()));
        QVERIFY(env.contains("LINDRIC_REQUESTS=" + paths.requests()));
        QVERIFY(env.contains("LINDRIC_REPLIES=" + paths.replies()));
        QVERIFY(env.contains("TERM=xterm-256color"));
        QVERIFY(env.contains("COLORTERM=truecolor"));
        // Neither the agents' inherited variables nor the carrier of the script may reach the
        // agent.
        QVERIFY(env.filter(QRegularExpression("^(CLAUDE|CODEX|LINDRIC_LAUNCH=)")).isEmpty());
        const QStringList path = env.filter(QRegularExpression("^PATH="));
        QCOMPARE(path.size(), 1);
        // Only the two ends of PATH are checked, since the middle is inherited and may be changed
        // by system start-up files.
        QVERIFY2(path.first().startsWith("PATH=" + paths.bin() + ":"), qPrintable(path.first()));
        // The home folders are written out here, which shows that the shell expanded $HOME and
        // didn't pass it on literally.
        QVERIFY2(path.first().endsWith(":/opt/homebrew/bin:/usr/local/bin:" + home + "/.local/bin:" + home + "/.npm-global/bin:"
                                       + home + "/.codex/bin:" + home + "/.deepseek/bin"),
                 qPrintable(path.first()));
    }
};

// No window is involved, so a core application is enough. It also supplies what QProcess needs to
// run and wait for the shells.
QTEST_GUILESS_MAIN(AgentLauncherTest)
#include "tst_agentlauncher.moc"
