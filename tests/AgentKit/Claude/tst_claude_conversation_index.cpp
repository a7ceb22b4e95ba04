/*
 * Checks ClaudeConversationIndex against a Claude home built from scratch in a temporary folder.
 * Helpers write the three sources the index reads: history.jsonl, the transcripts under projects
 * and the session files under sessions. A test fills these, creates an index on that home and
 * waits for its coroutines, and some go on to change the files under the same index. Real
 * processes with chosen program names stand in for running sessions, and they are ended after each
 * test.
 */
#include "AgentKit/Claude/ClaudeConversationIndex.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include "HeldGlobalPool.h"

using namespace lindric;

namespace {

// In milliseconds, 86,400,000, which still fits the int arithmetic on the right.
const qint64 day = 24 * 3600 * 1000;
// Read once for the whole run, so the times written to the history and the times expected back
// agree to the millisecond.
const qint64 now = QDateTime::currentMSecsSinceEpoch();

// Builds one line of history.jsonl, line break included. Tests join several of them, or cut one
// short to imitate a line still being written.
QByteArray historyLine(const QString &session, const QString &project, qint64 msecs, const QString &display)
{
    QJsonObject line{{"sessionId", session}, {"project", project}, {"timestamp", double(msecs)},
                     {"pastedContents", QJsonObject()}};
    // A null text leaves the key out altogether, while an empty one would still write it.
    if (!display.isNull())
        line.insert("display", display);
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

// Claude files a folder's transcripts under the folder's path with every
// character other than a letter or digit made a dash.
QString encoded(QString folder)
{
    // "/tmp/x/my.app" becomes "-tmp-x-my-app". The test is Unicode-wide, so an accented letter
    // stays as it is.
    for (QChar &c : folder)
        if (!c.isLetterOrNumber())
            c = u'-';
    return folder;
}

// Flattens entries to "id|folder|first prompt|milliseconds" and sorts them, so comparisons do not
// depend on the order history() answers in. The number is put in by a second arg call, so the
// texts must not contain place markers such as "%1".
QStringList described(const QList<ClaudeConversationIndex::HistoryEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << QStringLiteral("%1|%2|%3|%4").arg(e.id, e.folder, e.firstPrompt).arg(e.lastUsed.toMSecsSinceEpoch());
    out.sort();
    return out;
}

// Keeps the order of the list, unlike described(), so that tests can check newest-first sorting.
QStringList ids(const QList<ClaudeConversation> &conversations)
{
    QStringList out;
    for (const auto &c : conversations)
        out << c.id;
    return out;
}

} // namespace

// Qt Test runs init() and cleanup() around each data row too, so a row does not see files or
// processes of the one before.
class TestClaudeConversationIndex : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_home;   // the Claude home folder
    QString m_work;   // where working folders live
    // Started by running(), and killed and deleted by cleanup().
    QList<QProcess *> m_processes;

    // Can be called repeatedly to grow one file. The file is closed on return, so an index created
    // or asked afterwards sees all the bytes. A failed QVERIFY leaves just this helper; the
    // calling test runs on, marked as failed.
    void appendHistory(const QByteArray &bytes)
    {
        QFile file(m_home + "/history.jsonl");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(bytes);
    }

    // Creates the folder on disk, which matters because recent() leaves out conversations whose
    // working folder does not exist.
    QString folder(const QString &name)
    {
        const QString path = m_work + u'/' + name;
        QDir().mkpath(path);
        return path;
    }

    // Writes the transcript where Claude would file it for the working folder and answers its
    // path. The default content is a valid record without a title, so the title then has to come
    // from elsewhere.
    QString transcript(const QString &id, const QString &workingFolder, const QByteArray &content = "{}\n")
    {
        const QString dir = m_home + "/projects/" + encoded(workingFolder);
        QDir().mkpath(dir);
        const QString path = dir + u'/' + id + ".jsonl";
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
        return path;
    }

    // A conversation that qualifies for the list: history, transcript and folder.
    void conversation(const QString &id, const QString &workingFolder, qint64 msecs, const QString &prompt,
                      const QByteArray &transcriptContent = "{}\n")
    {
        appendHistory(historyLine(id, workingFolder, msecs, prompt));
        transcript(id, workingFolder, transcriptContent);
    }

    // Takes the full file name, extension included, so tests can also write names the index has to
    // pass over, such as "3.txt".
    void sessionFile(const QString &file, const QJsonObject &content)
    {
        QDir().mkpath(m_home + "/sessions");
        QFile out(m_home + "/sessions/" + file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QJsonDocument(content).toJson());
    }

    // Starts a long sleep under the given program name; answers its pid.
    qint64 running(const QString &programName)
    {
        // The index judges a process by its program, so sleep is copied under the wanted name. A
        // second call with the same name reuses the copy but starts another process.
        const QString program = m_dir->filePath("bin/" + programName);
        QDir().mkpath(QFileInfo(program).path());
        if (!QFile::exists(program) && !QFile::copy("/bin/sleep", program))
            return -1;
        auto *process = new QProcess(this);
        process->start(program, {"300"});
        if (!process->waitForStarted())
            return -1;
        m_processes << process;
        return process->processId();
    }

    // Asks for conversations of the 30 days before the fixed `now` and blocks until the answer is
    // there. A test conversation must be younger than that to show up.
    QList<ClaudeConversation> recent(ClaudeConversationIndex &index, int limit = 100, QStringList excluding = {})
    {
        return QCoro::waitFor(index.recent(QDateTime::fromMSecsSinceEpoch(now - 30 * day), limit, excluding));
    }

private slots:
    void init()
    {
        // Not named after the test: a program path containing "claude" counts as Claude.
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/lindric-index-XXXXXX");
        m_home = m_dir->filePath(".claude");
        m_work = m_dir->filePath("work");
        // Just the empty home is made here. History, projects, sessions and the work folder appear
        // when a helper writes them, so a test can also start with no files at all.
        QDir().mkpath(m_home);
    }

    void cleanup()
    {
        // The processes belong to the test object, which outlives a single test, so they are
        // deleted by hand. Waiting after the kill makes sure they have ended before init()
        // replaces m_dir and its programs are removed.
        for (QProcess *process : m_processes) {
            process->kill();
            process->waitForFinished();
            delete process;
        }
        m_processes.clear();
    }

    // A row holds the raw history bytes and the entries expected from them, in the form
    // described() gives.
    void historyFoldsBySession_data()
    {
        QTest::addColumn<QByteArray>("history");
        QTest::addColumn<QStringList>("entries");

        // The last line alone survives. The ones before it lack an id, an absolute path or a
        // numeric time, or are not JSON objects. The survivor has no text, hence the empty third
        // field.
        QTest::newRow("invalid lines are ignored")
            << historyLine("", "/a", 1000, "empty id") + historyLine("t", "~/a", 1000, "tilde")
                   + historyLine("r", "a/b", 1000, "relative")
                   + R"({"sessionId":"n","project":"/a","display":"no time"})" "\n"
                   + R"({"sessionId":"s","project":"/a","timestamp":"1000","display":"text time"})" "\n"
                   + "not json\n[1,2]\n\n" + historyLine("ok", "/a", 2000, QString())
            << QStringList{"ok|/a||2000"};
        // The prompt comes from the line at 3000, trimmed, while the time comes from the line at
        // 4000.
        QTest::newRow("first prompt skips commands and empty texts")
            << historyLine("s", "/a", 1000, "/model") + historyLine("s", "/a", 2000, "   ")
                   + historyLine("s", "/a", 3000, "  fix the build \n") + historyLine("s", "/a", 4000, "later one")
            << QStringList{"s|/a|fix the build|4000"};
        // Without any ordinary prompt the earliest command stands in, so the entry still has a
        // text.
        QTest::newRow("only commands keep the first text")
            << historyLine("s", "/a", 1000, "/clear") + historyLine("s", "/a", 2000, "/model")
            << QStringList{"s|/a|/clear|2000"};
        // Folder and time are folded by different rules: "/b" is the folder of the last line, 5000
        // is the largest time of the two.
        QTest::newRow("the last line's project wins whatever its time")
            << historyLine("s", "/a", 5000, "one") + historyLine("s", "/b", 1000, "two")
            << QStringList{"s|/b|one|5000"};
        // 1500.4 is cut to whole milliseconds, 1500.
        QTest::newRow("fractional milliseconds and two sessions")
            << R"({"sessionId":"f","project":"/a","timestamp":1500.4})" "\n" + historyLine("g", "/c", 7, "x")
            << QStringList{"f|/a||1500", "g|/c|x|7"};
        // chopped(1) removes the line break, but the JSON is complete, so the line already counts.
        QTest::newRow("last line without a line break")
            << historyLine("s", "/a", 1000, "one") + historyLine("s", "/z", 9000, "two").chopped(1)
            << QStringList{"s|/z|one|9000"};
    }

    void historyFoldsBySession()
    {
        QFETCH(QByteArray, history);
        QFETCH(QStringList, entries);
        appendHistory(history);
        ClaudeConversationIndex index(m_home);
        QCOMPARE(described(QCoro::waitFor(index.history())), entries);
    }

    void longHistoryFoldsInFileOrder()
    {
        // Several megabytes: parsed in pieces, folded in file order all the same.
        QByteArray history = historyLine("s", "/first", 1000, "/init");
        for (int i = 0; i < 20000; ++i) {
            history += historyLine(QStringLiteral("other-%1").arg(i % 50), "/o", 2000 + i,
                                   QStringLiteral("prompt %1 ").arg(i) + QString(100, u'x'));
            if (i == 9000)
                history += historyLine("s", "/middle", 900000, "the real prompt");
        }
        history += historyLine("s", "/last", 5, "a later prompt");
        // Guards the premise of the test: should the lines get shorter, it fails here instead of
        // passing on a history of 2 MiB or less.
        QVERIFY(history.size() > 2 << 20);
        appendHistory(history);
        ClaudeConversationIndex index(m_home);
        const auto entries = QCoro::waitFor(index.history());
        QCOMPARE(entries.size(), 51);
        const auto s = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.id == u"s"; });
        QVERIFY(s != entries.end());
        // Each field stems from another rule: the folder from the last line although its time is
        // 5, the prompt from the middle line because "/init" is a command, the time from the
        // largest value.
        QCOMPARE(described({*s}), QStringList{"s|/last|the real prompt|900000"});
        const auto o = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.id == u"other-49"; });
        QVERIFY(o != entries.end());
        // "other-49" first occurs at i = 49 and last at i = 19999, so its prompt is number 49 and
        // its time 2000 + 19999 = 21999.
        QCOMPARE(o->firstPrompt, QStringLiteral("prompt 49 ") + QString(100, u'x'));
        QCOMPARE(o->lastUsed.toMSecsSinceEpoch(), 2000 + 19999);
    }

    // The history is parsed on the index's own worker: with the global pool's
    // only thread held by other work, a long history is still read.
    void historyIsReadWhileTheGlobalPoolIsHeld()
    {
        QByteArray history;
        for (int i = 0; i < 8000; ++i)
            history += historyLine(QStringLiteral("s-%1").arg(i % 20), "/o", 1000 + i, QString(100, u'x'));
        // Makes sure the history is really a long one, above 1 MiB, since that is the case at
        // stake.
        QVERIFY(history.size() > 1 << 20);
        appendHistory(history);

        ClaudeConversationIndex index(m_home);
        // Released before the index goes, which waits for its worker.
        const lindric::testing::HeldGlobalPool held;
        std::optional<qsizetype> entries;
        // The lambda is kept in a variable because its coroutine reaches `entries` and `index`
        // through the closure, which has to exist until the coroutine is done.
        auto read = [&]() -> QCoro::Task<> {
            const QList<ClaudeConversationIndex::HistoryEntry> all = co_await index.history();
            entries = all.size();
        };
        auto task = read();
        // Polls with a time limit while events are processed. If the read waited for the held
        // pool, the test would fail after 20 seconds, where QCoro::waitFor would hang.
        QTRY_VERIFY_WITH_TIMEOUT(entries.has_value(), 20000);
        QCOMPARE(*entries, 20);
    }

    void historyFollowsAppendsAndRewrites()
    {
        // One index serves the whole test, since what it remembers between calls is the subject.
        ClaudeConversationIndex index(m_home);
        QCOMPARE(QCoro::waitFor(index.history()).size(), 0); // no file yet

        appendHistory(historyLine("s", "/a", 1000, "/init"));
        const QByteArray partial = historyLine("s", "/b", 2000, "real prompt");
        // The first 20 bytes are not a complete record, so "s" must keep its folder "/a" and time
        // 1000 for now.
        appendHistory(partial.left(20));
        QCOMPARE(described(QCoro::waitFor(index.history())), QStringList{"s|/a|/init|1000"});

        // The rest of the cut line arrives together with a new one. The index has to join both
        // halves: "s" moves to "/b", and "real prompt" replaces the command as its text.
        appendHistory(partial.mid(20) + historyLine("t", "/c", 3000, "other"));
        QCOMPARE(described(QCoro::waitFor(index.history())),
                 (QStringList{"s|/b|real prompt|2000", "t|/c|other|3000"}));

        // Rewritten in place (same file, other content): read again from the start.
        QFile file(m_home + "/history.jsonl");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Four lines replace three and the file grows, so its size alone does not tell this
        // rewrite from an append. None of the old sessions may remain.
        file.write(historyLine("u", "/d", 4000, "fresh") + historyLine("u", "/d", 4500, "again")
                   + historyLine("v", "/e", 5000, "more") + historyLine("w", "/f", 6000, "and more"));
        file.close();
        QCOMPARE(described(QCoro::waitFor(index.history())),
                 (QStringList{"u|/d|fresh|4500", "v|/e|more|5000", "w|/f|and more|6000"}));

        // With the file gone the index must answer with nothing, not with what it read before.
        QVERIFY(QFile::remove(m_home + "/history.jsonl"));
        QCOMPARE(QCoro::waitFor(index.history()).size(), 0);
    }

    // Each conversation besides "old" and "new" breaks one condition: "stale" is older than the 30
    // days, "no-transcript" has no transcript, the transcript of "misfiled" lies under another
    // folder, and the working folder of "gone" does not exist. Three of these are the newest of
    // all, so they would come first if let through.
    void recentOffersResumableConversationsNewestFirst()
    {
        const QString app = folder("app");
        const QString other = folder("other");
        conversation("old", app, now - 2 * day, "first thing");
        conversation("new", app, now - day, "second thing");
        conversation("stale", app, now - 40 * day, "too old");
        appendHistory(historyLine("no-transcript", app, now, "lost"));
        appendHistory(historyLine("misfiled", app, now, "elsewhere"));
        transcript("misfiled", other);
        conversation("gone", m_work + "/deleted", now, "folder removed");
        QDir(m_work + "/deleted").removeRecursively();

        ClaudeConversationIndex index(m_home);
        const auto found = recent(index);
        QCOMPARE(ids(found), (QStringList{"new", "old"}));
        // The title equals the first prompt because the transcript holds no title and no session
        // file names the conversation.
        QCOMPARE(found.first(), (ClaudeConversation{"new", app, "second thing", "second thing",
                                                    QDateTime::fromMSecsSinceEpoch(now - day), false}));
        QCOMPARE(recent(index, 1).size(), 1);
        // A limit of zero or below gives an empty list; it does not mean unlimited.
        QCOMPARE(recent(index, 0).size(), 0);
        QCOMPARE(recent(index, -3).size(), 0);
    }

    // `excluded` is relative to the work folder, and `kept` lists the remaining ids in
    // alphabetical order.
    void recentLeavesOutExcludedFolders_data()
    {
        QTest::addColumn<QString>("excluded");
        QTest::addColumn<QStringList>("kept");
        // Folders are compared by whole path parts: "Data" covers "Data/Worktrees/x" but not
        // "Database", which merely starts with the same letters.
        QTest::newRow("the folder and below") << "Data" << QStringList{"database", "other"};
        QTest::newRow("with a trailing slash") << "Data/" << QStringList{"database", "other"};
        QTest::newRow("only a subfolder") << "Data/Worktrees" << QStringList{"data", "database", "other"};
        QTest::newRow("nothing") << QString() << QStringList{"data", "database", "other", "worktree"};
    }

    void recentLeavesOutExcludedFolders()
    {
        QFETCH(QString, excluded);
        QFETCH(QStringList, kept);
        conversation("data", folder("Data"), now - 1000, "a");
        conversation("worktree", folder("Data/Worktrees/x"), now - 2000, "b");
        conversation("database", folder("Database"), now - 3000, "c");
        conversation("other", folder("other"), now - 4000, "d");
        ClaudeConversationIndex index(m_home);
        // The null row has to become an empty list. Joined to the path it would name the work
        // folder itself and so cover all four conversations.
        QStringList found = ids(recent(index, 100, excluded.isNull() ? QStringList() : QStringList{m_work + u'/' + excluded}));
        // recent() sorts by time, while the expected ids are in alphabetical order.
        found.sort();
        QCOMPARE(found, kept);
    }

    void titleComesFromLiveNameThenTranscriptThenPrompt()
    {
        const QString app = folder("app");
        const QByteArray titled = R"({"type":"custom-title","customTitle":"Renamed in Claude"})" "\n";
        // One character more than a title may have, so this prompt is cut for the title but stays
        // whole as first prompt.
        const QString longPrompt = QString(61, u'x');
        conversation("named", app, now - 1000, "prompt one", titled);
        conversation("titled", app, now - 2000, "prompt two", titled);
        conversation("spaces", app, now - 3000, "line one\n\nline  two\r\nthree", "{}\n");
        conversation("long", app, now - 4000, longPrompt);
        conversation("command", app, now - 5000, "/init");

        const qint64 claude = running("claude");
        QVERIFY(claude > 0);
        // This conversation also has a title in its transcript, so it shows that the live name
        // wins and is trimmed.
        sessionFile("1.json", {{"sessionId", "named"}, {"pid", double(claude)}, {"name", " Live name "}});
        // A blank name is no title, so the prompt is used, yet the session still counts as
        // running.
        sessionFile("2.json", {{"sessionId", "spaces"}, {"pid", double(claude)}, {"name", "   "}});
        // Session files need the ".json" ending. This one is passed over, so "titled" takes its
        // transcript title and is not running.
        sessionFile("3.txt", {{"sessionId", "titled"}, {"pid", double(claude)}, {"name", "ignored"}});

        ClaudeConversationIndex index(m_home);
        const auto found = recent(index);
        QCOMPARE(ids(found), (QStringList{"named", "titled", "spaces", "long", "command"}));
        QCOMPARE(found[0].title, QStringLiteral("Live name"));
        QVERIFY(found[0].isRunningElsewhere);
        QCOMPARE(found[1].title, QStringLiteral("Renamed in Claude"));
        QVERIFY(!found[1].isRunningElsewhere);
        // The blank line and the "\r\n" each turn into one space, while the two spaces inside a
        // line stay.
        QCOMPARE(found[2].title, QStringLiteral("line one line  two three"));
        QCOMPARE(found[2].firstPrompt, QStringLiteral("line one line  two three"));
        QVERIFY(found[2].isRunningElsewhere);
        // 59 characters and the ellipsis make the 60 a title may have.
        QCOMPARE(found[3].title, QString(59, u'x') + u'…');
        QCOMPARE(found[3].firstPrompt, longPrompt);
        QCOMPARE(found[4].title, QStringLiteral("Untitled conversation"));

        QVERIFY(QCoro::waitFor(index.isOpenElsewhere("named")));
        QVERIFY(!QCoro::waitFor(index.isOpenElsewhere("titled")));
    }

    // An empty program uses the pid of the row, and "ended" is handled apart in the test. For the
    // other names the test starts a process and the pid column is ignored.
    void liveSessionsNeedALiveClaudeProcess_data()
    {
        QTest::addColumn<QString>("program"); // empty: use the pid as given
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<bool>("live");
        QTest::newRow("a program named claude") << "claude" << qint64(0) << true;
        QTest::newRow("a program named Claude-Code") << "Claude-Code" << qint64(0) << true;
        QTest::newRow("a node program") << "node" << qint64(0) << true;
        // "claude" counts as part of a longer name and in any case, as "Claude-Code" shows, but
        // "node" has to be the whole name.
        QTest::newRow("a program named nodejs") << "nodejs" << qint64(0) << false;
        QTest::newRow("another program") << "sleep" << qint64(0) << false;
        QTest::newRow("pid zero") << QString() << qint64(0) << false;
        QTest::newRow("negative pid") << QString() << qint64(-1) << false;
        QTest::newRow("an ended process") << "ended" << qint64(0) << false;
    }

    void liveSessionsNeedALiveClaudeProcess()
    {
        QFETCH(QString, program);
        QFETCH(qint64, pid);
        QFETCH(bool, live);
        if (program == u"ended") {
            QProcess ended;
            ended.start("/bin/true");
            QVERIFY(ended.waitForFinished());
            pid = ended.processId();
        } else if (!program.isEmpty()) {
            pid = running(program);
            QVERIFY(pid > 0);
        }
        sessionFile("s.json", {{"sessionId", "s"}, {"pid", double(pid)}});
        ClaudeConversationIndex index(m_home);
        // Both questions are asked so that the check of a single session and the full listing
        // cannot drift apart.
        QCOMPARE(QCoro::waitFor(index.isOpenElsewhere("s")), live);
        QCOMPARE(QCoro::waitFor(index.runningSessions()).contains("s"), live);
    }

    void sessionFilesNeedAnIdAndANumericPid()
    {
        // A live process that counts as Claude, so a session missing below is missing because of
        // its file and not its process.
        const qint64 claude = running("claude");
        sessionFile("a.json", {{"sessionId", ""}, {"pid", double(claude)}});
        sessionFile("b.json", {{"sessionId", 5}, {"pid", double(claude)}});
        sessionFile("c.json", {{"sessionId", "c"}, {"pid", QString::number(claude)}});
        sessionFile("d.json.bak", {{"sessionId", "d"}, {"pid", double(claude)}});
        QFile broken(m_home + "/sessions/e.json");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{\"sessionId\":");
        broken.close();

        ClaudeConversationIndex index(m_home);
        const auto sessions = QCoro::waitFor(index.runningSessions());
        // Just a.json gets through. The id in b.json is a number, the pid in c.json is text,
        // d.json.bak has another ending, and e.json breaks off in the middle.
        QCOMPARE(sessions.keys(), QStringList{""});
        QCOMPARE(sessions.value("").pid, pid_t(claude));
        QCOMPARE(sessions.value("").name, std::nullopt);
    }

    void limitKeepsTheNewest()
    {
        const QString app = folder("app");
        QByteArray history;
        for (int i = 0; i < 150; ++i) {
            const QString id = QStringLiteral("s%1").arg(i, 3, 10, QChar(u'0'));
            // Times rise by one second per id, so "s149" is the newest. The zero padding keeps all
            // ids the same length.
            history += historyLine(id, app, now - day + i * 1000, "prompt");
            transcript(id, app);
        }
        appendHistory(history);
        ClaudeConversationIndex index(m_home);
        const auto found = recent(index, 100);
        QCOMPARE(found.size(), 100);
        QCOMPARE(found.first().id, QStringLiteral("s149"));
        // 150 conversations less the 100 kept drop "s000" to "s049", which leaves "s050" as the
        // oldest.
        QCOMPARE(found.last().id, QStringLiteral("s050"));
    }

    void transcriptTitleIsCachedBySizeAndTime()
    {
        const QString app = folder("app");
        // "Alpha" and "Omega" are equally long, so swapping one for the other keeps the file size.
        // Titles of different length would defeat the check below.
        const QByteArray first = R"({"type":"custom-title","customTitle":"Alpha"})" "\n";
        const QByteArray same = R"({"type":"custom-title","customTitle":"Omega"})" "\n";
        const QString path = transcript("s", app, first);
        ClaudeConversationIndex index(m_home);
        QCOMPARE(QCoro::waitFor(index.title(path)), QStringLiteral("Alpha"));

        // Same size and modification time: the remembered title, the file is not read.
        struct stat info {};
        // The times have to be taken before the rewrite, which changes them.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        {
            // The inner scope closes the file, and so writes out its buffer, before the times are
            // put back. A later write would set a new modification time.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(same);
        }
        // Restores the times to the nanosecond, as a rounded time could look like a change.
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        QCOMPARE(QCoro::waitFor(index.title(path)), QStringLiteral("Alpha"));

        // A line appended: read again.
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
            // Appending changes the size, so the remembered title no longer holds and the newest
            // title record wins.
            file.write(R"({"type":"custom-title","customTitle":"Beta"})" "\n");
        }
        QCOMPARE(QCoro::waitFor(index.title(path)), QStringLiteral("Beta"));
        QCOMPARE(QCoro::waitFor(index.title(m_home + "/missing.jsonl")), std::nullopt);
    }

    // The key is the file name without ".jsonl". "c.json" has the wrong ending and "stray.jsonl"
    // lies directly in projects, not in a folder below it, so neither is listed.
    void transcriptFilesAreFoundByName()
    {
        transcript("a", "/x/one");
        transcript("b", "/x/two");
        QDir().mkpath(m_home + "/projects/-x-two");
        QFile(m_home + "/projects/-x-two/c.json").open(QIODevice::WriteOnly);
        QFile(m_home + "/projects/stray.jsonl").open(QIODevice::WriteOnly);
        ClaudeConversationIndex index(m_home);
        const auto files = QCoro::waitFor(index.transcriptFiles());
        QStringList keys = files.keys();
        keys.sort();
        QCOMPARE(keys, (QStringList{"a", "b"}));
        QCOMPARE(files.value("b"), m_home + "/projects/-x-two/b.jsonl");
    }

    void tailKeepsWholeLinesOfTheLastMebibyte_data()
    {
        QTest::addColumn<int>("firstLine"); // length of the first line, "\n" included; -1: no line breaks
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("kept"); // -1: no tail
        const int mib = 1 << 20;
        QTest::newRow("exactly one mebibyte is whole") << 100 << mib << mib;
        // The last mebibyte starts at the second byte of the file, inside the 100-byte first line.
        // That line is dropped whole, which leaves 1,048,577 - 100 = 1,048,477 bytes.
        QTest::newRow("one byte more drops the partial first line") << 100 << mib + 1 << mib + 1 - 100;
        // The window holds no line break, so no line is known to start in it and there is no tail.
        QTest::newRow("no line break in the last mebibyte") << -1 << 2 * mib + 10 << -1;
        QTest::newRow("small file") << 5 << 12 << 12;
        QTest::newRow("empty file") << 0 << 0 << -1;
    }

    void tailKeepsWholeLinesOfTheLastMebibyte()
    {
        QFETCH(int, firstLine);
        QFETCH(int, size);
        QFETCH(int, kept);
        QByteArray content(size, 'a');
        // Ends the first line at the wanted length: for 5 of 12 bytes, four letters and a break,
        // then six letters and a break.
        if (firstLine > 0 && firstLine <= size)
            content[firstLine - 1] = '\n';
        if (size > 0 && firstLine >= 0)
            content[size - 1] = '\n';
        const QString path = m_dir->filePath("tail.jsonl");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        const auto tail = ClaudeConversationIndex::tail(path, size);
        if (kept < 0) {
            QCOMPARE(tail, std::nullopt);
        } else {
            QVERIFY(tail);
            QCOMPARE(tail->size(), kept);
            // The size alone could match a piece from the wrong place; the tail must also be the
            // very end of the file.
            QVERIFY(content.endsWith(*tail));
        }
        QCOMPARE(ClaudeConversationIndex::tail(m_dir->filePath("none"), 10), std::nullopt);
    }

    void shortenedMakesTitles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::newRow("sixty characters stay") << QString(60, u'a') << QString(60, u'a');
        QTest::newRow("sixty-one are cut to fifty-nine and the ellipsis") << QString(61, u'a') << QString(59, u'a') + u'…';
        // The cut to 59 characters leaves 58 letters and a space. The space goes before the
        // ellipsis is added, so the title has 59 characters and not 60.
        QTest::newRow("spaces at the cut are trimmed")
            << QString(58, u'a') + QStringLiteral("  tail of the text") << QString(58, u'a') + u'…';
        // Each thumb with its skin tone is two code points and four UTF-16 units, yet one
        // character to the reader. 58 letters and three thumbs are 61 characters, so the cut keeps
        // one thumb, undivided.
        QTest::newRow("emoji count as one character")
            << QString(58, u'a') + QStringLiteral("👍🏽👍🏽👍🏽") << QString(58, u'a') + QStringLiteral("👍🏽…");
        QTest::newRow("empty") << QString() << "Untitled conversation";
        QTest::newRow("a command") << "/review the code" << "Untitled conversation";
    }

    void shortenedMakesTitles()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QCOMPARE(ClaudeConversationIndex::shortened(text, 60), title);
    }

    void oneLineJoinsLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("blank line between") << "one\n\ntwo\nthree" << "one two three";
        // "\r\n" between b and c gives one space, not two.
        QTest::newRow("every kind of break")
            << QStringLiteral("a\rb\r\nc\vd\fe\u0085f\u2028g\u2029h") << "a b c d e f g h";
        QTest::newRow("inner runs of spaces stay, ends are trimmed") << " \ta  b \n" << "a  b";
    }

    void oneLineJoinsLines()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        QCOMPARE(ClaudeConversationIndex::oneLine(text), line);
    }

    // Claude's dashes cannot be turned back into a path, so the two sides are compared by what the
    // encoding leaves alone. Case is part of that: "app" and "App" are different folders.
    void isFiledComparesLettersAndDigits_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("filed");
        QTest::newRow("claude's encoding") << "/h/projects/-home-me-my-app/x.jsonl" << "/home/me/my.app" << true;
        QTest::newRow("spaces and dashes do not matter") << "/h/projects/-home-me-My-App/x.jsonl" << "/home/me/My App" << true;
        QTest::newRow("case matters") << "/h/projects/-home-me-app/x.jsonl" << "/home/me/App" << false;
        QTest::newRow("another folder") << "/h/projects/-home-me-app/x.jsonl" << "/home/me/app2" << false;
        // The accented letter has no counterpart in the folder name, where a dash stands in its
        // place, so the two do not match.
        QTest::newRow("letters beyond ascii") << "/h/projects/-home-me-caf-/x.jsonl" << "/home/me/café" << false;
    }

    void isFiledComparesLettersAndDigits()
    {
        QFETCH(QString, transcript);
        QFETCH(QString, folder);
        QFETCH(bool, filed);
        QCOMPARE(ClaudeConversationIndex::isFiled(transcript, folder), filed);
    }

    // With no history, projects or sessions below the home, the answers are empty and not an
    // error.
    void missingClaudeHomeGivesNothing()
    {
        ClaudeConversationIndex index(m_dir->filePath("nowhere"));
        QCOMPARE(recent(index).size(), 0);
        QVERIFY(!QCoro::waitFor(index.isOpenElsewhere("x")));
    }
};

// The coroutines and QProcess need an application object with an event loop, but no windows. The
// .moc include below is needed because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestClaudeConversationIndex)
#include "tst_claude_conversation_index.moc"
