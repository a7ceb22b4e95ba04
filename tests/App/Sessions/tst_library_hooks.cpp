// Hook events from the real helper into the library's inbox: what each does to
// its session and the library file, the dock badge on a private session bus,
// attention requests, an inbox that goes away, and paths that must not hang.
#include "SessionLibrary.h"

#include "App/Model/Ideas/IdeaNamer.h"
#include "Platform/DockBadge/DockAttention.h"
#include "Platform/DockBadge/DockBadge.h"
#include "PrivateSessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QApplication>
#include <QJsonArray>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

using namespace lindric;
using namespace lindric::testing;

// Each test builds a SessionLibrary on the shared environment, runs the helper through vask with
// an idea's ID, and polls until the library has dealt with the file left in the inbox directory.
// The helper's exit does not mean its event has been handled, so state is read with the QTRY
// macros. Badge counts come back as D-Bus signals into Dock, while attention requests and the
// active state go through callbacks on fixture members that init() resets before each test. The
// metatype declarations let QFETCH carry these types as data columns.
Q_DECLARE_METATYPE(lindric::IdeaStatus)
Q_DECLARE_METATYPE(std::optional<QString>)

// Records the launcher-entry counts a dock would show.
class Dock : public QObject {
    Q_OBJECT
public:
    // Kept in arrival order, so a test can compare the whole history and catch an extra or missing
    // update, not just a wrong final count.
    QList<std::pair<qint64, bool>> counts;
public slots:
    void update(const QDBusMessage &message)
    {
        // The signal carries an application identifier first and the property map second. The
        // nested map arrives as a QDBusArgument, which qdbus_cast unpacks; a property that is
        // absent reads as 0 or false.
        const QVariantMap properties = qdbus_cast<QVariantMap>(message.arguments().value(1));
        counts.append({properties.value(QStringLiteral("count")).toLongLong(),
                       properties.value(QStringLiteral("count-visible")).toBool()});
    }
};

class LibraryHooksTest : public QObject {
    Q_OBJECT
public:
    // Keeps a reference, so the bus must outlive the fixture; main() ensures this by declaring the
    // bus first.
    explicit LibraryHooksTest(const PrivateSessionBus &bus) : m_bus(bus) {}

private:
    const PrivateSessionBus &m_bus;
    LibraryEnvironment m_environment;
    Dock m_dock;
    int m_attention = 0;
    // Read through the activity callback each time it is asked, so a test can move the application
    // to the foreground midway by setting this member.
    bool m_active = false;

private slots:
    void initTestCase()
    {
        IdeaSession::Durations durations;
        // A minute is longer than the longest single wait in these tests, 10 seconds. The
        // durations are set on the class, not on one session, so they are in place before a test
        // creates its sessions.
        durations.startupCheck = std::chrono::seconds(60);
        durations.serverPoll = std::chrono::milliseconds(100);
        IdeaSession::setDurations(durations);
        // Without a bus the listener is left out and the badge test skips itself; the other tests
        // still run.
        if (m_bus.isRunning()) {
            QDBusConnection listener = m_bus.connect(QStringLiteral("dock"));
            // The empty service and path match any sender and any object path, so the interface
            // and signal name alone select the updates.
            QVERIFY(listener.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                     QStringLiteral("Update"), &m_dock, SLOT(update(QDBusMessage))));
        }
        DockAttention::setActivityReader([this] { return m_active; });
        DockAttention::setRequestObserver([this] { ++m_attention; });
    }

    void init()
    {
        // The count is set through a static call and is not tied to one library, so a badge left
        // by the previous test would otherwise carry into the next.
        DockBadge::setCount(0);
        m_dock.counts.clear();
        m_attention = 0;
        m_active = false;
    }

    // `vask` as each agent calls it, and what the session and the file make of it.
    void helperEventsReachTheSession_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<IdeaStatus>("status");
        QTest::addColumn<std::optional<QString>>("detail");
        QTest::addColumn<std::optional<QString>>("sessionID"); // as saved
        QTest::addColumn<QString>("result");                    // stored form; empty: none
        using O = std::optional<QString>;
        const QString hook = QStringLiteral("hook");
        // Both the conversation and the result are empty here, so the test body does not look at
        // the saved file for this row.
        QTest::newRow("stop") << QStringList{hook, QStringLiteral("stop")} << QByteArray("{}") << IdeaStatus::done
                              << O() << O() << QString();
        QTest::newRow("prompt with a conversation")
            << QStringList{hook, QStringLiteral("prompt")}
            << json({{QStringLiteral("prompt"), QStringLiteral("make it blue")},
                     {QStringLiteral("session_id"), QStringLiteral("c-1")}})
            << IdeaStatus::working << O() << O(QStringLiteral("c-1")) << QString();
        QTest::newRow("a question")
            << QStringList{hook, QStringLiteral("notification")}
            << json({{QStringLiteral("message"), QStringLiteral("Claude needs your permission to use Bash")},
                     {QStringLiteral("notification_type"), QStringLiteral("permission_prompt")}})
            << IdeaStatus::needsYou << O(QStringLiteral("Claude needs your permission to use Bash")) << O()
            << QString();
        // Resuming leaves the status idle but must still save the conversation, so a change of
        // status is not what triggers the save.
        QTest::newRow("a resumed conversation")
            << QStringList{hook, QStringLiteral("session")}
            << json({{QStringLiteral("source"), QStringLiteral("resume")},
                     {QStringLiteral("session_id"), QStringLiteral("c-2")}})
            << IdeaStatus::idle << O() << O(QStringLiteral("c-2")) << QString();
        // Codex passes its JSON as a command-line argument instead of on standard input, hence the
        // empty input. Its thread-id is saved in the same field as the session_id of the other
        // rows.
        QTest::newRow("codex turn complete")
            << QStringList{QStringLiteral("codex-notify"),
                           QString::fromUtf8(json({{QStringLiteral("type"), QStringLiteral("agent-turn-complete")},
                                                   {QStringLiteral("thread-id"), QStringLiteral("t-1")},
                                                   {QStringLiteral("input-messages"),
                                                    QJsonArray{QStringLiteral("hi")}}}))}
            << QByteArray() << IdeaStatus::done << O() << O(QStringLiteral("t-1")) << QString();
        // A document sets the result alone: the status stays idle and no conversation is recorded.
        QTest::newRow("show a document") << QStringList{QStringLiteral("show"), QStringLiteral("/srv/report.pdf")}
                                         << QByteArray() << IdeaStatus::idle << O() << O()
                                         << QStringLiteral("/srv/report.pdf");
    }

    void helperEventsReachTheSession()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(IdeaStatus, status);
        QFETCH(std::optional<QString>, detail);
        QFETCH(std::optional<QString>, sessionID);
        QFETCH(QString, result);
        const Idea idea = claudeIdea(QStringLiteral("Landing"));
        SessionLibrary s(m_environment, {idea});
        // Zero shows that the helper succeeded, not that the library has read the event yet.
        QCOMPARE(s.vask(idea.id, arguments, input), 0);
        // Idle is also the status before the event, so waiting for it would pass at once and prove
        // nothing. Those rows rely on the inbox check below.
        if (status != IdeaStatus::idle)
            QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).status(), status, 5000);
        // An empty inbox means the event file has been consumed, so the plain comparisons that
        // follow look at the state after handling.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(s.paths.inbox()).isEmpty(), 5000);
        QCOMPARE(s.session(idea).status(), status);
        QCOMPARE(s.session(idea).detail(), detail);
        QCOMPARE(s.session(idea).result() ? s.session(idea).result()->storedValue() : QString(), result);
        // A row with neither value gives no save to wait for. With a conversation or a result, the
        // save can come later than the session's change, so it is awaited before the file is read.
        if (sessionID || !result.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(s.saves > 0, 5000);
            QCOMPARE(s.saved(idea)->sessionID, sessionID);
            QCOMPARE(s.saved(idea)->result.value_or(QString()), result);
        }
    }

    // Follows two sessions through asking and stopping. First asks (1), second asks (2), second
    // asks again (no update), then both stop (1, then 0 and hidden).
    void badgeCountsSessionsThatNeedYouAndAttentionOnlyInTheBackground()
    {
        if (!m_bus.isRunning())
            QSKIP("no dbus-daemon");
        const Idea first = claudeIdea(QStringLiteral("First"));
        const Idea second = claudeIdea(QStringLiteral("Second"));
        SessionLibrary s(m_environment, {first, second});
        const QByteArray question = json({{QStringLiteral("message"), QStringLiteral("Allow?")}});
        const QStringList notification{QStringLiteral("hook"), QStringLiteral("notification")};
        const QStringList stop{QStringLiteral("hook"), QStringLiteral("stop")};

        QCOMPARE(s.vask(first.id, notification, question), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_dock.counts.size(), 1, 5000);
        // Compared without waiting: the request must already have been made by the time the badge
        // signal has come back over the bus.
        QCOMPARE(m_attention, 1);
        m_active = true;
        QCOMPARE(s.vask(second.id, notification, question), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_dock.counts.size(), 2, 5000);
        QCOMPARE(m_attention, 1); // active: no request
        // The same status again changes nothing.
        QCOMPARE(s.vask(second.id, notification, json({{QStringLiteral("message"), QStringLiteral("Still?")}})), 0);
        // The new detail proves that the repeated question was handled. Without this wait, an
        // unchanged badge could simply mean that the event had not arrived.
        QTRY_COMPARE_WITH_TIMEOUT(s.session(second).detail(), QStringLiteral("Still?"), 5000);
        // The two stops may be handled in either order, because each takes one session off the
        // count: 2 to 1 to 0.
        QCOMPARE(s.vask(first.id, stop), 0);
        QCOMPARE(s.vask(second.id, stop), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_dock.counts.size(), 4, 5000);
        const QList<std::pair<qint64, bool>> expected{{1, true}, {2, true}, {1, true}, {0, false}};
        // Comparing the full list also catches a repeated {2, true} from the second question,
        // which the size check alone could mistake for a later update.
        QCOMPARE(m_dock.counts, expected);
        QCOMPARE(m_attention, 1);
    }

    // The reminder flag is set after the status change has been handled.
    void idlePromptReminderIsBetweenTurnsOnlyAfterItsChange()
    {
        const Idea idea = claudeIdea(QStringLiteral("Landing"));
        SessionLibrary s(m_environment, {idea});
        s.startSilent(idea);
        QCOMPARE(s.vask(idea.id, {QStringLiteral("hook"), QStringLiteral("stop")}, "{}"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).status(), IdeaStatus::done, 5000);
        // Starts as true so that the check below fails if the signal handler did not run.
        bool betweenAtChange = true;
        QObject::connect(&s.session(idea), &IdeaSession::statusChanged, [&] {
            betweenAtChange = s.session(idea).isBetweenTurns();
        });
        QCOMPARE(s.vask(idea.id, {QStringLiteral("hook"), QStringLiteral("notification")},
                        json({{QStringLiteral("notification_type"), QStringLiteral("idle_prompt")}})),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).status(), IdeaStatus::needsYou, 5000);
        QVERIFY(!betweenAtChange);
        // The poll looks at the status between events, so by now the handling that set it has
        // finished and the flag must be up.
        QVERIFY(s.session(idea).isBetweenTurns());
    }

    void eventsWithoutASessionStillNameTheIdea()
    {
        Idea blank = claudeIdea(IdeaNamer::blankTitle(), QString());
        SessionLibrary s(m_environment, {blank});
        // The idea stays in the library but has no session, so the prompt can reach it only
        // through the ID in the event.
        LibraryTestAccess::dropSession(*s.library, blank.id);
        QCOMPARE(s.vask(blank.id, {QStringLiteral("hook"), QStringLiteral("prompt")},
                        json({{QStringLiteral("prompt"), QStringLiteral("Build a pricing table")}})),
                 0);
        // The expected title comes from the same function the namer offers, so the test does not
        // fix the exact wording.
        QTRY_COMPARE_WITH_TIMEOUT(s.stored(blank).title, IdeaNamer::quickTitle(QStringLiteral("Build a pricing table")),
                                  5000);
    }

    void filesThatAreNotEventsStayOrGo()
    {
        const Idea idea = claudeIdea(QStringLiteral("Landing"));
        SessionLibrary s(m_environment, {idea});
        const QString id = idea.id.toString(QUuid::WithoutBraces);
        // Three near misses of an event name: a leading dot, a wrong suffix, and a proper suffix
        // with an unknown event. The first two must be left alone and the third removed.
        writeFile(s.paths.inbox() + QStringLiteral("/.") + id + QStringLiteral(".stop.1.json"), "{}");
        writeFile(s.paths.inbox() + QStringLiteral("/") + id + QStringLiteral(".stop.1.txt"), "{}");
        writeFile(s.paths.inbox() + QStringLiteral("/") + id + QStringLiteral(".bogus.1.json"), "{}");
        QCOMPARE(s.vask(idea.id, {QStringLiteral("hook"), QStringLiteral("stop")}, "{}"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).status(), IdeaStatus::done, 5000);
        // Hidden files are listed too, or the dotted one would go uncounted. Four files went in;
        // the unknown event and the real stop leave, so two remain.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(s.paths.inbox()).entryList(QDir::Files | QDir::Hidden).size(), 2, 5000);
        QVERIFY(QFile::exists(s.paths.inbox() + QStringLiteral("/.") + id + QStringLiteral(".stop.1.json")));
        QVERIFY(QFile::exists(s.paths.inbox() + QStringLiteral("/") + id + QStringLiteral(".stop.1.txt")));
    }

    void removedInboxIsMadeAgainAndHeard()
    {
        const Idea idea = claudeIdea(QStringLiteral("Landing"));
        SessionLibrary s(m_environment, {idea});
        QVERIFY(QDir(s.paths.inbox()).removeRecursively());
        // Wait for the directory before calling the helper, so that its event goes into the new
        // inbox.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(s.paths.inbox()).isDir(), 5000);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(s.paths.inbox()).constData(), &info), 0);
        // The mask drops the file type bits. The new inbox must be open to its owner alone, with
        // no group or other access.
        QCOMPARE(info.st_mode & 0777, 0700u);
        // A watch on the deleted directory does not carry over to a new one of the same name, so a
        // delivered event shows that the new inbox is being watched.
        QCOMPARE(s.vask(idea.id, {QStringLiteral("hook"), QStringLiteral("stop")}, "{}"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).status(), IdeaStatus::done, 5000);
    }

    // A transcript path is written by any process of the user: FIFOs, devices
    // and relative paths neither hang a thread nor get followed.
    void hostileTranscriptPathsHangNothing()
    {
        const Idea idea = claudeIdea(QStringLiteral("Landing"));
        SessionLibrary s(m_environment, {idea});
        // One round per pool thread: if each FIFO blocked a worker, a pool of 8 would be used up
        // after 8 rounds.
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        for (int round = 0; round < threads; ++round) {
            // A new path each time, so that each is read.
            const QString fifo = s.paths.root() + QStringLiteral("/transcript-%1.fifo").arg(round);
            // Nothing opens the writing end, so an ordinary blocking open for reading would wait
            // forever. /dev/zero, in contrast, opens at once but has no end.
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            for (const QString &path : {fifo, QStringLiteral("/dev/zero"), QStringLiteral("relative/t.jsonl")}) {
                QCOMPARE(s.vask(idea.id, {QStringLiteral("hook"), QStringLiteral("session")},
                                json({{QStringLiteral("source"), QStringLiteral("resume")},
                                      {QStringLiteral("session_id"), QStringLiteral("c-%1").arg(round)},
                                      {QStringLiteral("transcript_path"), path}})),
                         0);
            }
        }
        // The last round's conversation, for example c-7 with 8 threads, shows that the events got
        // through to the end.
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).sessionID(), QStringLiteral("c-%1").arg(threads - 1), 10000);
        // The pool still has room for other work.
        QFuture<int> other = QtConcurrent::run([] { return 42; });
        QTRY_VERIFY_WITH_TIMEOUT(other.isFinished(), 5000);
        // The pool may be free while event delivery is stuck, so one ordinary stop must still
        // reach the session.
        QCOMPARE(s.vask(idea.id, {QStringLiteral("hook"), QStringLiteral("stop")}, "{}"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(s.session(idea).status(), IdeaStatus::done, 5000);
    }
};

// Written out instead of using QTEST_MAIN because the bus must exist before QApplication and be
// handed to the fixture. Locals are destroyed in reverse order, so the bus goes last.
int main(int argc, char **argv)
{
    // The test's own session bus, before anything connects to one.
    PrivateSessionBus bus;
    QApplication app(argc, argv);
    LibraryHooksTest test(bus);
    return QTest::qExec(&test, argc, argv);
}
#include "tst_library_hooks.moc"
