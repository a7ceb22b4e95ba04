/*
 * Runs AgentDetector against a throwaway home folder with stub agents, and checks its parser, its
 * sign-in test and its probe script on their own. init() rebuilds the folder, HOME and the
 * start-up files before each data row, so no row sees the stubs of another. The tests then write
 * stubs into m_bin, which the login shell's start-up file puts first on PATH, and let a real shell
 * find them. described() flattens the results to strings, so one comparison covers the whole list,
 * its order included.
 */
#include "AgentKit/Detection/AgentDetector.h"

#include "Platform/UserAccount/UserAccount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace lindric;
using namespace std::chrono_literals;

namespace {

// Gives text such as "claude|claude|2.0.1 (Claude Code)|signed in". A path or version that is
// absent shows as "-", while an empty version shows as nothing, so "codex|codex||signed out" means
// found, but without a version. Only the file name of the path is kept, because the folder differs
// on each run.
QString described(const AgentInstall &install)
{
    return QStringLiteral("%1|%2|%3|%4")
        .arg(rawValue(install.agent), install.path ? QFileInfo(*install.path).fileName() : QStringLiteral("-"),
             install.version ? *install.version : QStringLiteral("-"),
             install.isSignedIn ? QStringLiteral("signed in") : QStringLiteral("signed out"));
}

QStringList described(const QList<AgentInstall> &installs)
{
    QStringList out;
    for (const AgentInstall &install : installs)
        out << described(install);
    return out;
}

// Makes the parent folders first, so callers can name nested files such as
// ".config/deepseek/auth.json" straight away. False means that opening, writing or changing the
// permissions failed.
bool writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    // Closing writes out the buffer and gives up the write handle; Linux refuses to execute a file
    // that is still open for writing.
    file.close();
    return !executable
        || file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                               | QFile::ExeGroup);
}

} // namespace

class TestAgentDetector : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    // Folder of the stubs inside m_home. It goes into the start-up files as text, so it must be
    // set before startupFile() runs.
    QString m_bin;

    // A stub agent, first on the login shell's PATH, that prints `version` for --version.
    void agent(const QString &name, const QByteArray &version)
    {
        // The version sits between single quotes in the script, so it must not contain one itself.
        // printf adds no newline: an empty version makes the stub print nothing at all.
        QVERIFY(writeFile(m_bin + u'/' + name,
                          "#!/bin/sh\nif [ \"$1\" = --version ]; then printf '%s' '" + version + "'; fi\n", true));
    }

    // A login shell reads ~/.bash_profile, which (as usual) reads ~/.bashrc.
    void startupFile(const QByteArray &bashrc = {})
    {
        // The greeting puts text in front of the probe's own output, which the parser has to skip.
        // The stub folder goes before the old PATH, so a stub wins over an agent of the same name
        // that is installed on the machine.
        QVERIFY(writeFile(m_home->filePath(".bash_profile"),
                          "echo 'Welcome back!'\nexport PATH=\"" + QFile::encodeName(m_bin)
                              + ":$PATH\"\n. \"$HOME/.bashrc\"\n"));
        // Written even when empty, since .bash_profile reads it without checking that it exists.
        QVERIFY(writeFile(m_home->filePath(".bashrc"), bashrc));
    }

    // Returns a fresh value, so a test can change the shell or the waits in its own copy without
    // touching other tests.
    AgentDetector::Options options() const
    {
        return {QStringLiteral("/bin/bash"), m_home->path(), 20s, 1s};
    }

private slots:
    void init()
    {
        // Assigning the new folder destroys the old QTemporaryDir, which deletes the previous
        // row's files from disk.
        m_home = std::make_unique<QTemporaryDir>();
        m_bin = m_home->filePath("stub-bin");
        QDir().mkpath(m_bin);
        qputenv("HOME", QFile::encodeName(m_home->path()));
        // Either variable would change the sign-in results: the first counts as a claude sign-in,
        // the second moves the place where deepseek's file is looked for. Clearing them here also
        // undoes what a signInEvidence() row has set.
        qunsetenv("ANTHROPIC_API_KEY");
        qunsetenv("XDG_CONFIG_HOME");
        startupFile();
    }

    // Probe output is free text, then a marker line, then one line per agent with name, path and
    // version separated by tabs.
    void parsesProbeOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("found"); // "name=path=version"
        QTest::newRow("greeting, marker, one agent")
            << "Good morning\n__lindric__\nclaude\t/usr/bin/claude\t2.0.1 (Claude Code)"
            << QStringList{"claude=/usr/bin/claude=2.0.1 (Claude Code)"};
        // The tab after /a/claude leaves an empty third field, so claude counts as found with an
        // empty version.
        QTest::newRow("empty version followed by another agent")
            << "__lindric__\nclaude\t/a/claude\t\ncodex\t/a/codex\tcodex-cli 0.40"
            << QStringList{"claude=/a/claude=", "codex=/a/codex=codex-cli 0.40"};
        // Two fields are accepted here because the line is the last one: trimming the whole output
        // also removes the tab before an empty version. The next row shows that the same shape in
        // the middle is ignored.
        QTest::newRow("the last agent printed no version (trimmed away)")
            << "__lindric__\nclaude\t/a/claude\t1.0\ndeepseek\t/a/deepseek"
            << QStringList{"claude=/a/claude=1.0", "deepseek=/a/deepseek="};
        // Of the five lines after the marker, gemini is unknown, claude has two fields, codex has
        // four and "Claude" differs in case. That leaves deepseek.
        QTest::newRow("unknown names and wrong field counts are ignored")
            << "__lindric__\ngemini\t/a/gemini\t1\nclaude\t/a/claude\ncodex\t/a/codex\t1\textra\nClaude\t/x\t1\ndeepseek\t/d\t3"
            << QStringList{"deepseek=/d=3"};
        QTest::newRow("the last line naming an agent wins")
            << "__lindric__\ncodex\t/old/codex\t1\ncodex\t/new/codex\t2" << QStringList{"codex=/new/codex=2"};
        QTest::newRow("lines before the marker do not count")
            << "claude\t/rc/claude\t9\n__lindric__\n" << QStringList{};
        QTest::newRow("no marker") << "claude\t/a/claude\t1" << QStringList{};
        // The second marker is read as an ordinary line with a single field and dropped, so the
        // codex line before it still counts.
        QTest::newRow("only the first marker counts")
            << "__lindric__\ncodex\t/a/codex\t1\n__lindric__" << QStringList{"codex=/a/codex=1"};
    }

    void parsesProbeOutput()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, found);
        QStringList parsed;
        for (const auto &[agent, hit] : AgentDetector::parseProbeOutput(output))
            parsed << rawValue(agent) + u'=' + hit.path + u'=' + hit.version;
        // Compares the order as well, so rows with several agents must list them in the order in
        // which the parser yields them.
        QCOMPARE(parsed, found);
    }

    void detectsStubAgents_data()
    {
        QTest::addColumn<QStringList>("agents");      // "name=version"
        QTest::addColumn<QStringList>("signInFiles"); // relative to the home folder
        QTest::addColumn<QStringList>("expected");

        // The claude stub prints "more" on a second line, and the expected version shows that the
        // first line alone is kept.
        QTest::newRow("claude signed in, codex without version, no deepseek")
            << QStringList{"claude=2.0.1 (Claude Code)\nmore", "codex="} << QStringList{".claude/.credentials.json"}
            << QStringList{"claude|claude|2.0.1 (Claude Code)|signed in", "codex|codex||signed out",
                           "deepseek|-|-|signed out"};
        QTest::newRow("the last agent found prints no version")
            << QStringList{"claude=1.0", "deepseek="} << QStringList{".config/deepseek/auth.json"}
            << QStringList{"claude|claude|1.0|signed out", "codex|-|-|signed out", "deepseek|deepseek||signed in"};
        // Claude's credentials file exists here, yet claude is expected as signed out: detect()
        // doesn't report a sign-in for an agent it has not found.
        QTest::newRow("a sign-in file of an agent that is not installed")
            << QStringList{"codex=0.40"} << QStringList{".codex/auth.json", ".claude/.credentials.json"}
            << QStringList{"claude|-|-|signed out", "codex|codex|0.40|signed in", "deepseek|-|-|signed out"};
        // The result has an entry for each of the three agents even when none is found, in the
        // order claude, codex, deepseek.
        QTest::newRow("nothing installed") << QStringList{} << QStringList{}
                                           << QStringList{"claude|-|-|signed out", "codex|-|-|signed out",
                                                          "deepseek|-|-|signed out"};
    }

    void detectsStubAgents()
    {
        QFETCH(QStringList, agents);
        QFETCH(QStringList, signInFiles);
        QFETCH(QStringList, expected);
        // Splits at the first "=" and keeps the rest whole, so "codex=" gives the name codex and
        // an empty version.
        for (const QString &entry : agents)
            agent(entry.section(u'=', 0, 0), entry.section(u'=', 1).toUtf8());
        for (const QString &file : signInFiles)
            QVERIFY(writeFile(m_home->filePath(file), "{}"));

        // waitFor() spins an event loop until the coroutine has finished, so the test can go on as
        // plain sequential code.
        const QList<AgentInstall> installs = QCoro::waitFor(AgentDetector::detect(options()));
        QCOMPARE(described(installs), expected);
        // described() has dropped the folder, so the full path is compared here to show that the
        // stub itself was found. Agents that are not installed have no path to dereference.
        for (const AgentInstall &install : installs) {
            if (install.isInstalled())
                QCOMPARE(*install.path, m_bin + u'/' + rawValue(install.agent));
        }
    }

    // The login shell's own start-up file puts the agents on PATH, whatever
    // shell it is; the probe itself always runs under /bin/sh.
    void detectsUnderEachLoginShell_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QString>("startupFile"); // relative to the home folder
        QTest::addColumn<QByteArray>("startup");   // "BIN" stands for the stub folder
        QTest::newRow("bash") << "/bin/bash" << ".bash_profile"
                              << QByteArray("echo 'Welcome back!'\nexport PATH=\"BIN:$PATH\"\n");
        // In zsh the array `path` is tied to PATH, so changing the one changes the other.
        QTest::newRow("zsh") << "/usr/bin/zsh" << ".zprofile" << QByteArray("path=(BIN $path)\n");
        QTest::newRow("fish") << "/usr/bin/fish" << ".config/fish/config.fish"
                              << QByteArray("echo 'Welcome back!'\nset -gx PATH BIN $PATH\n");
    }

    void detectsUnderEachLoginShell()
    {
        QFETCH(QString, shell);
        QFETCH(QString, startupFile);
        QFETCH(QByteArray, startup);
        // init() has written a bash start-up file. It goes away so that PATH can come from the
        // row's own file alone; the bash row then writes its own version.
        QVERIFY(QFile::remove(m_home->filePath(".bash_profile")));
        QVERIFY(writeFile(m_home->filePath(startupFile), startup.replace("BIN", QFile::encodeName(m_bin))));
        agent("claude", "2.0.1 (Claude Code)");
        // With deepseek last and silent, each shell also goes through the case where the final tab
        // is trimmed away.
        agent("deepseek", "");

        auto probe = options();
        probe.shell = shell;
        const QList<AgentInstall> installs = QCoro::waitFor(AgentDetector::detect(probe));
        QCOMPARE(described(installs), (QStringList{"claude|claude|2.0.1 (Claude Code)|signed out",
                                                   "codex|-|-|signed out", "deepseek|deepseek||signed out"}));
    }

    // The stub is in place and on PATH, but .bashrc blocks before the probe can print anything, so
    // the result must equal that of an empty machine.
    void hangingStartupFileStillEnds()
    {
        agent("claude", "1.0");
        // An interactive shell ignores SIGTERM; here the start-up file does too.
        startupFile("trap '' TERM\nsleep 60\n");
        auto quick = options();
        quick.timeout = 500ms;
        quick.grace = 300ms;
        QElapsedTimer clock;
        clock.start();
        const QList<AgentInstall> installs = AgentDetector::detectNow(quick);
        // Time-out and grace add up to 0.8 s, while the start-up file sleeps for 60 s. A limit of
        // 30 s leaves room for a slow machine and still fails if the shell was left to finish by
        // itself.
        QVERIFY2(clock.elapsed() < 30'000, "the probe was not ended");
        QCOMPARE(described(installs), (QStringList{"claude|-|-|signed out", "codex|-|-|signed out",
                                                   "deepseek|-|-|signed out"}));
    }

    // Field 6 of /proc/PID/stat is the session id. Opening /dev/tty fails for a process without a
    // controlling terminal; the attempt runs in a subshell because a failed redirection on exec
    // would end the stub itself. The version then reads like "4711 none".
    void probeHasNoControllingTerminal()
    {
        // The stub reports its session and whether it has a terminal as its version.
        QVERIFY(writeFile(m_bin + "/claude",
                          "#!/bin/sh\nif (exec </dev/tty) 2>/dev/null; then t=tty; else t=none; fi\n"
                          "echo \"$(cut -d' ' -f6 /proc/$$/stat) $t\"\n",
                          true));
        const QList<AgentInstall> installs = AgentDetector::detectNow(options());
        QVERIFY(installs.first().version);
        const QStringList fields = installs.first().version->split(u' ');
        QCOMPARE(fields.size(), 2);
        // A session id other than the test's own shows that the probe was started in a new
        // session, which is what cuts it off from the terminal.
        QVERIFY(fields.first().toLongLong() != qint64(::getsid(0)));
        QCOMPARE(fields.last(), QStringLiteral("none"));
    }

    void signInEvidence_data()
    {
        QTest::addColumn<int>("agent");
        QTest::addColumn<QString>("file");        // relative to the home folder; empty: none
        QTest::addColumn<QByteArray>("variable"); // set in the environment; empty: none
        QTest::addColumn<bool>("signedIn");
        const int claude = int(AgentKind::claude), codex = int(AgentKind::codex), deepseek = int(AgentKind::deepseek);
        QTest::newRow("claude credentials file") << claude << ".claude/.credentials.json" << QByteArray() << true;
        QTest::newRow("claude api key") << claude << QString() << QByteArray("ANTHROPIC_API_KEY") << true;
        QTest::newRow("claude nothing (no keychain on Linux)") << claude << QString() << QByteArray() << false;
        QTest::newRow("claude file of another agent") << claude << ".codex/auth.json" << QByteArray() << false;
        QTest::newRow("codex auth file") << codex << ".codex/auth.json" << QByteArray() << true;
        QTest::newRow("codex api key does not count") << codex << QString() << QByteArray("ANTHROPIC_API_KEY") << false;
        QTest::newRow("deepseek home file") << deepseek << ".deepseek/auth.json" << QByteArray() << true;
        QTest::newRow("deepseek config file") << deepseek << ".config/deepseek/auth.json" << QByteArray() << true;
        // The file lies in "xdg" below the home folder, and signInEvidence() points
        // XDG_CONFIG_HOME at that same folder.
        QTest::newRow("deepseek xdg config file") << deepseek << "xdg/deepseek/auth.json" << QByteArray("XDG_CONFIG_HOME") << true;
        QTest::newRow("deepseek nothing") << deepseek << QString() << QByteArray() << false;
    }

    void signInEvidence()
    {
        QFETCH(int, agent);
        QFETCH(QString, file);
        QFETCH(QByteArray, variable);
        QFETCH(bool, signedIn);
        if (!file.isEmpty())
            QVERIFY(writeFile(m_home->filePath(file), "{}"));
        // XDG_CONFIG_HOME needs a real folder as its value. The API key is set to empty text, and
        // its row still expects a sign-in, so the presence of the variable counts and not its
        // content.
        if (variable == "XDG_CONFIG_HOME")
            qputenv(variable, QFile::encodeName(m_home->filePath("xdg")));
        else if (!variable.isEmpty())
            qputenv(variable, "");
        // Called directly, the check looks at evidence alone and needs no installed agent, unlike
        // the result of detect().
        QCOMPARE(AgentDetector::isSignedIn(AgentKind(agent), m_home->path()), signedIn);
    }

    void probeScriptIsExact()
    {
        // The script and parseProbeOutput() share a format: the marker line first, then three
        // fields with tabs between them. Changing either side means changing the other. The extra
        // folders come after $PATH, so the login shell's own order wins, and the closing `true`
        // gives exit status 0 whatever the loop ended with.
        QCOMPARE(AgentDetector::probeScript(),
                 QStringLiteral(
                     "export PATH=\"$PATH:/opt/homebrew/bin:/usr/local/bin:$HOME/.local/bin:$HOME/.npm-global/bin:"
                     "$HOME/.codex/bin:$HOME/.deepseek/bin\"\n"
                     "echo __lindric__\n"
                     "for a in claude codex deepseek; do\n"
                     "  p=$(/usr/bin/which \"$a\" 2>/dev/null) || continue\n"
                     "  printf '%s\\t%s\\t%s\\n' \"$a\" \"$p\" \"$(\"$p\" --version 2>/dev/null | head -n 1)\"\n"
                     "done\n"
                     "true\n"));
        QCOMPARE(AgentDetector::loginShell(), UserAccount::loginShell());
    }

    void commandsPerAgent()
    {
        QCOMPARE(installCommand(AgentKind::claude), QStringLiteral("npm install -g @anthropic-ai/claude-code"));
        QCOMPARE(installCommand(AgentKind::codex), QStringLiteral("npm install -g @openai/codex"));
        // Deepseek has no install command, though it does have a sign-in command below, so callers
        // must handle the empty optional.
        QCOMPARE(installCommand(AgentKind::deepseek), std::nullopt);
        QCOMPARE(signInCommand(AgentKind::claude), QStringLiteral("claude /login"));
        QCOMPARE(signInCommand(AgentKind::codex), QStringLiteral("codex login"));
        QCOMPARE(signInCommand(AgentKind::deepseek), QStringLiteral("deepseek login"));
    }

    void derivedFields()
    {
        // An empty version still counts as installed and ready; the path and the sign-in are what
        // differ in the second value.
        const AgentInstall ready{AgentKind::codex, QStringLiteral("/bin/codex"), QString(), true};
        QVERIFY(ready.isInstalled() && ready.isReady());
        QCOMPARE(ready.id(), AgentKind::codex);
        const AgentInstall missing{AgentKind::codex, std::nullopt, std::nullopt, false};
        QVERIFY(!missing.isInstalled() && !missing.isReady());
        // Both values are codex, so the hash has to take in more than the agent.
        QVERIFY(qHash(ready) != qHash(missing));
    }
};

// Creates a QCoreApplication, which needs no display and which the event loop of waitFor() depends
// on.
QTEST_GUILESS_MAIN(TestAgentDetector)
#include "tst_agent_detector.moc"
