/*
 * Checks how FolderFinder puts its question to an agent and reads a folder from the answer, with
 * shell scripts in place of real agents. init() gives each row its own home, temporary folder and
 * argument file, passed on through HOME, TMPDIR and STUB_ARGS, so these must be set before a find
 * starts its child process. A stub records the arguments it was given and then prints or saves an
 * answer. The tests compare the folder found with the one expected and check that no answer file
 * stays behind.
 */
#include "AgentKit/FolderFinder/FolderFinder.h"

#include "LindricCore/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace lindric;
using namespace std::chrono_literals;

class TestFolderFinder : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Goes into both HOME and the options, so that `~`, $HOME and the finder agree on one folder.
    QString m_home;
    // Serves as TMPDIR, so the answer files of a run land here, apart from those of other
    // programs.
    QString m_tmp;

    // Writes an executable script and returns its path, or an empty string if it can't be opened.
    // The arguments are recorded before `body` runs, so they are there even when the body fails or
    // hangs.
    QString stub(const QString &name, const QByteArray &body)
    {
        const QString path = m_dir->filePath("bin/" + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        // Every stub first records its arguments, NUL-separated.
        file.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$STUB_ARGS\"\n" + body);
        // The write handle has to be gone before the script is started, or Linux refuses to
        // execute it.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // An argument can't contain a NUL, so blanks, quotes and line breaks come back exactly as the
    // stub got them. "-p", NUL, "x", NUL splits into "-p", "x" and an empty piece, which is
    // dropped.
    QStringList recordedArguments() const
    {
        QFile file(m_dir->filePath("args"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QByteArray &piece : file.readAll().split('\0'))
            out << QString::fromUtf8(piece);
        out.removeLast(); // after the last NUL
        return out;
    }

    QStringList leftAnswerFiles() const
    {
        return QDir(m_tmp).entryList({"lindric-folder-*"}, QDir::Files | QDir::Hidden);
    }

    FolderFinder::Options options(std::chrono::milliseconds timeout = 30s,
                                  const QString &shell = QStringLiteral("/bin/bash")) const
    {
        return {shell, m_home, timeout, 1s};
    }

    // The login shells the real-shell cases run under: a POSIX one and one that is not.
    static void loginShells()
    {
        QTest::newRow("bash") << QStringLiteral("/bin/bash");
        // fish does not accept `"$@"`, with which launchScript() ends, so these rows pass only if
        // fish is not made to read that text as its own code.
        QTest::newRow("fish") << QStringLiteral("/usr/bin/fish");
    }

    QString mk(const QString &relative)
    {
        const QString path = m_home + u'/' + relative;
        QDir().mkpath(path);
        return path;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_home = m_dir->filePath("home");
        m_tmp = m_dir->filePath("tmp");
        QDir().mkpath(m_home);
        QDir().mkpath(m_tmp);
        qputenv("HOME", QFile::encodeName(m_home));
        // Qt takes its temporary folder from TMPDIR on Unix.
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
        qputenv("STUB_ARGS", QFile::encodeName(m_dir->filePath("args")));
    }

    void readsTheAnswer_data()
    {
        QTest::addColumn<QString>("answer"); // "{a}" and "{b}" stand for two existing folders
        QTest::addColumn<QString>("folder"); // "a", "b" or empty for none
        QTest::newRow("NONE") << "NONE" << QString();
        QTest::newRow("in backticks") << "`{a}`" << "a";
        QTest::newRow("in bold") << "**{a}**" << "a";
        QTest::newRow("with a full stop") << "{a}." << "a";
        // Blanks, a tab and two kinds of quotes are nested here, so stripping has to go on until
        // nothing more comes off.
        QTest::newRow("quoted, with blanks") << " \t'\"{a}\"' " << "a";
        QTest::newRow("a sentence, then the path") << "I found it in your projects.\n\n{a}\n" << "a";
        QTest::newRow("two folders: the later") << "{a}\r\n{b}" << "b";
        // The last line names nothing that exists, so the search falls back to the line before it.
        QTest::newRow("a missing folder last") << "{a}\n{a}/missing" << "a";
        // The test creates this file, so the row fails on its being a file and not on its being
        // absent.
        QTest::newRow("a plain file does not pass") << "{a}/file.txt" << QString();
        QTest::newRow("tilde is the home folder") << "~/Projects/app" << "a";
        // The folder does exist below the home folder; it is refused because the path is not
        // absolute.
        QTest::newRow("a relative path does not pass") << "Projects/app" << QString();
        // U+2028 has to end a line here, otherwise the path would run on into "nope" and name no
        // folder.
        QTest::newRow("unicode line separator") << QStringLiteral("{b}\u2028nope") << "b";
    }

    void readsTheAnswer()
    {
        QFETCH(QString, answer);
        QFETCH(QString, folder);
        const QString a = mk("Projects/app");
        const QString b = mk("Developer/site");
        // Opening for writing creates the file, and the temporary object closes it at once.
        QFile(a + "/file.txt").open(QIODevice::WriteOnly);
        // The folders are known only at run time, so the rows carry placeholders that are filled
        // in here.
        answer.replace("{a}", a).replace("{b}", b);
        const auto found = FolderFinder::folder(answer, m_home);
        QCOMPARE(found, folder.isEmpty() ? std::nullopt : std::optional<QString>(folder == u"a" ? a : b));
    }

    void asksClaudeWithTheWordsUnparsed_data()
    {
        QTest::addColumn<QString>("shell");
        loginShells();
    }

    void asksClaudeWithTheWordsUnparsed()
    {
        QFETCH(QString, shell);
        const QString target = mk("Projects/shop");
        const QString claude = stub("claude", "printf 'It is this one:\\n`%s`\\n' \"$TARGET\"\n");
        qputenv("TARGET", QFile::encodeName(target));
        // Double quotes, an apostrophe, a variable, backticks and a backslash: a shell that parsed
        // these words would change them or run a part of them.
        const QString words = QStringLiteral("the \"shop\" one; it's $HOME `x` \\ thing");

        const auto found = QCoro::waitFor(FolderFinder::find(words, AgentKind::claude, claude, options(30s, shell)));
        QCOMPARE(found, target);
        // The whole prompt must arrive as one single argument, equal to what prompt() builds. The
        // next check looks for the raw words inside it, in case prompt() itself had altered them.
        QCOMPARE(recordedArguments(),
                 (QStringList{"-p", "--no-session-persistence", FolderFinder::prompt(words)}));
        QVERIFY(recordedArguments().last().contains(QStringLiteral("The user said: \"") + words + QStringLiteral("\"\n")));
        QVERIFY(leftAnswerFiles().isEmpty());
    }

    void asksCodexForItsLastMessage_data()
    {
        QTest::addColumn<bool>("writesFile");
        QTest::addColumn<QString>("shell");
        // This row prints one folder and writes another, so it shows that the file is preferred.
        // The next one writes no file and shows the fallback to the printed text.
        QTest::newRow("writes the last-message file") << true << "/bin/bash";
        QTest::newRow("only prints") << false << "/bin/bash";
        QTest::newRow("writes the last-message file, under fish") << true << "/usr/bin/fish";
    }

    void asksCodexForItsLastMessage()
    {
        QFETCH(bool, writesFile);
        QFETCH(QString, shell);
        const QString written = mk("Projects/written");
        const QString printed = mk("Projects/printed");
        qputenv("WRITTEN", QFile::encodeName(written));
        qputenv("PRINTED", QFile::encodeName(printed));
        // $7 is the path that follows --output-last-message: "exec" is $1, "read-only" is $5, the
        // option itself $6 and the prompt $8. In the list checked below, which counts from zero,
        // it is at(6).
        const QString codex = stub("codex", writesFile ? "printf '%s\\n' \"$PRINTED\"\nprintf '%s\\n' \"$WRITTEN\" > \"$7\"\n"
                                                       : "printf '%s\\n' \"$PRINTED\"\n");
        const auto found = QCoro::waitFor(FolderFinder::find("shop", AgentKind::codex, codex, options(30s, shell)));
        QCOMPARE(found, writesFile ? written : printed);
        const QStringList arguments = recordedArguments();
        QCOMPARE(arguments.size(), 8);
        QCOMPARE(arguments.first(6), (QStringList{"exec", "--skip-git-repo-check", "--ephemeral", "-s", "read-only",
                                                  "--output-last-message"}));
        QVERIFY(arguments.at(6).startsWith(m_tmp + "/lindric-folder-"));
        QCOMPARE(arguments.at(7), FolderFinder::prompt("shop"));
        QVERIFY(leftAnswerFiles().isEmpty());
    }

    void failingRunsGiveNothingAndLeaveNoFile_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("timeoutMs");
        // The file names a folder that exists, so the exit status alone must make the run fail. In
        // the next row the time-out of 300 ms does the same for a good answer.
        QTest::newRow("non-zero exit") << QByteArray("printf '%s\\n' \"$HOME\" > \"$7\"\nexit 3\n") << 30000;
        QTest::newRow("past its time-out") << QByteArray("printf '%s\\n' \"$HOME\" > \"$7\"\nsleep 30\n") << 300;
        QTest::newRow("answer names no folder") << QByteArray("echo NONE > \"$7\"\n") << 30000;
    }

    void failingRunsGiveNothingAndLeaveNoFile()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, timeoutMs);
        const QString codex = stub("codex", body);
        const auto found = FolderFinder::findNow("x", AgentKind::codex, codex, options(std::chrono::milliseconds(timeoutMs)));
        QCOMPARE(found, std::nullopt);
        QVERIFY(leftAnswerFiles().isEmpty());
    }

    void missingAgentGivesNothing()
    {
        QCOMPARE(FolderFinder::findNow("x", AgentKind::claude, m_dir->filePath("bin/none"), options()), std::nullopt);
        // Here the shell is missing too, so the process can't even start, while in the call above
        // the shell runs and doesn't find the agent.
        QCOMPARE(FolderFinder::findNow("x", AgentKind::claude, m_dir->filePath("bin/none"),
                                       {m_dir->filePath("no-shell"), m_home, 30s, 1s}),
                 std::nullopt);
        QVERIFY(leftAnswerFiles().isEmpty());
    }

    void promptAndScript()
    {
        QCOMPARE(FolderFinder::prompt("my shop"),
                 "Find a folder on this computer. The user said: \"my shop\"\nThey want to open a folder in "
                     + AppPaths::appName()
                     + ", usually a code repository. Look where code usually lives (~/Documents/GitHub, ~/Developer, "
                       "~/Projects, ~/Documents, ~/Desktop) and use what you know about this user. Don't create, "
                       "change or delete anything. Reply with only the folder's absolute path on one line, or NONE "
                       "if you can't tell which folder they mean.");
        // The agent and its arguments arrive as positional parameters, so `"$@"` passes them on
        // without parsing them again. `exec` puts the agent in the shell's place, so it keeps the
        // same process id.
        QCOMPARE(FolderFinder::launchScript(),
                 QStringLiteral("export PATH=\"$PATH:/opt/homebrew/bin:/usr/local/bin:$HOME/.local/bin:"
                                "$HOME/.npm-global/bin:$HOME/.codex/bin:$HOME/.deepseek/bin\"; exec \"$@\""));
        QVERIFY(FolderFinder::canAsk(AgentKind::claude));
        QVERIFY(FolderFinder::canAsk(AgentKind::codex));
        // Deepseek can be detected and signed in to, but not asked for a folder.
        QVERIFY(!FolderFinder::canAsk(AgentKind::deepseek));
    }
};

QTEST_GUILESS_MAIN(TestFolderFinder)
#include "tst_folder_finder.moc"
