// The live session of an idea with real programs in real terminals (both
// engines): status from the terminal, the start-up check, the quiet timer,
// exits and restarts, hook events, typing the remote-control command, and
// result discovery (local servers, static sites, changed files, links).
#include "App/Model/Sessions/IdeaSession.h"
#include "Platform/Defaults/Defaults.h"
#include "TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lindric;
using namespace std::chrono_literals;
using lindric::testing::readFile;
using lindric::testing::writeFile;

// Lets these types travel through QVariant, which addColumn and QFETCH use for the test tables.
// The macro specialises a template of Qt's global namespace, so it has to stand outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(lindric::AgentKind)
Q_DECLARE_METATYPE(lindric::IdeaStatus)
Q_DECLARE_METATYPE(lindric::TerminalEngine)
Q_DECLARE_METATYPE(lindric::HookEvent::Kind)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Every duration short, none of them reached by accident in a test.
IdeaSession::Durations shortDurations()
{
    IdeaSession::Durations d;
    // The start-up check and the quiet timer are set to a minute, longer than the waits in these
    // tests, so they fire only where a test lowers them. Server polling and file settling stay
    // short enough to be waited for.
    d.startupCheck = 60s;
    d.quiet = 60s;
    d.serverPoll = 100ms;
    d.fileSettle = 200ms;
    return d;
}

// A session whose program is stopped and waited for when the test ends.
struct Session {
    std::unique_ptr<IdeaSession> session;
    // Counted by the callbacks that make() installs. The destructor's wait runs the event loop,
    // and the members are still alive then, so a late callback can still count.
    int saves = 0;
    int statusChanges = 0;

    // Tests hold a pointer to this struct, so s->saves reaches a counter, (*s)->status() reaches
    // the IdeaSession through this operator, and **s gives the struct while the functions taking a
    // session get it from the operator below.
    IdeaSession *operator->() const { return session.get(); }
    IdeaSession &operator*() const { return *session; }

    ~Session()
    {
        if (!session)
            return;
        // The session's own work is cancelled before the program is stopped, and the wait lets the
        // terminal report the exit while the session still exists.
        session->cancelWork();
        session->terminal().stop();
        (void)QTest::qWaitFor([this] { return !session->isRunning(); }, 10000);
    }
};

} // namespace

// QTest runs initTestCase once, then init before each row of each test, and fills a test's table
// from the function of the same name ending in _data. A test gets its session from make(), then
// either starts a small shell script in a terminal or feeds hook events and prompt edits straight
// in, which needs no program. State that changes through the event loop is awaited with the QTRY
// macros; state that must not change is checked after a fixed wait.
class IdeaSessionTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_folder; // the working folder of the current test

    Idea idea() const
    {
        Idea idea;
        // A new id on each call, so two calls never describe the same idea. A test that compares
        // ids has to keep the Idea it passed in.
        idea.id = QUuid::createUuid();
        idea.title = QStringLiteral("Landing");
        idea.copyPath = m_folder;
        return idea;
    }

    std::unique_ptr<Session> make(TerminalEngine engine = TerminalEngine::ghostty, const Idea &stored = Idea())
    {
        // The engine is not handed to the session; it reaches it through this setting, which must
        // therefore be written before the session is constructed.
        Defaults::standard().setValue(QStringLiteral("TerminalEngine"), TerminalEngines::rawValue(engine));
        auto made = std::make_unique<Session>();
        // A null id means that no stored idea was passed, and a fresh one is used.
        made->session = std::make_unique<IdeaSession>(stored.id.isNull() ? idea() : stored);
        // The callbacks keep this raw pointer, which is why the struct lives on the heap:
        // returning the unique_ptr moves the pointer but not the struct. They are installed after
        // construction, so the counters start with what the test itself does.
        Session *s = made.get();
        made->session->onSave = [s] { ++s->saves; };
        made->session->onStatusChange = [s] { ++s->statusChanges; };
        return made;
    }

    LaunchPlan agent(const QString &script, bool startsTask = true) const
    {
        // The environment is spelled out instead of inherited, so the scripts run alike whatever
        // shell started the tests. By default the plan counts as starting a task, which puts the
        // session in the working status at once; tests that want an idle start pass false.
        return LaunchPlan{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script},
                          {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("LANG=C.UTF-8"),
                           QStringLiteral("TERM=xterm-256color")},
                          m_folder, startsTask};
    }

    // Starts a program that stays silent until stopped.
    void startSilent(IdeaSession &session, AgentKind kind = AgentKind::claude, bool startsTask = true)
    {
        // With exec the shell becomes the sleeping process, so there is one process to stop and
        // nothing is written to the terminal. The last two arguments turn remote control on and
        // leave file watching off.
        session.start(agent(QStringLiteral("exec sleep 60"), startsTask), m_folder, kind, true, false);
    }

private slots:
    void initTestCase()
    {
        // Redirects the settings into the temporary folder before the first make() writes the
        // engine, so the settings of whoever runs the tests stay untouched.
        Defaults::setStandardFile(m_dir.filePath(QStringLiteral("settings.conf")));
        // QDir::homePath() follows HOME on Unix, so the home folder of the static site test is
        // this one and not the real one.
        qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
        QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
    }

    void init()
    {
        // The durations are static and outlive a session. Resetting them before each row undoes
        // what an earlier test lowered.
        IdeaSession::setDurations(shortDurations());
        // Static, so the number grows over the whole run: the rows get work1, work2 and so on, and
        // files left by one row are not found by the next.
        static int count = 0;
        m_folder = m_dir.filePath(QStringLiteral("work%1").arg(++count));
        QDir().mkpath(m_folder);
    }

    void sessionTakesTheStoredIdea_data()
    {
        // Optional columns keep "nothing stored" apart from a stored value; for the lock, both an
        // unset value and a stored false leave the result unlocked.
        QTest::addColumn<std::optional<QString>>("storedResult");
        QTest::addColumn<std::optional<bool>>("storedLock");
        QTest::addColumn<QString>("resultURL"); // empty: no result
        QTest::addColumn<bool>("locks");
        QTest::newRow("nothing stored") << std::optional<QString>() << std::optional<bool>() << QString() << false;
        QTest::newRow("a file, locked") << std::optional<QString>(QStringLiteral("/srv/shot.png"))
                                        << std::optional<bool>(true) << QStringLiteral("file:///srv/shot.png") << true;
        QTest::newRow("a server, lock off") << std::optional<QString>(QStringLiteral("http://localhost:5173"))
                                            << std::optional<bool>(false) << QStringLiteral("http://localhost:5173")
                                            << false;
        // A stored value the session cannot turn into a target is dropped without an error: the
        // session simply has no result. The same goes for the unknown scheme in the next row.
        QTest::newRow("a relative path") << std::optional<QString>(QStringLiteral("out/shot.png"))
                                         << std::optional<bool>() << QString() << false;
        QTest::newRow("an unknown scheme") << std::optional<QString>(QStringLiteral("ftp://host/file.png"))
                                           << std::optional<bool>() << QString() << false;
    }

    void sessionTakesTheStoredIdea()
    {
        QFETCH(std::optional<QString>, storedResult);
        QFETCH(std::optional<bool>, storedLock);
        QFETCH(QString, resultURL);
        QFETCH(bool, locks);
        Idea stored = idea();
        stored.result = storedResult;
        stored.locksResult = storedLock;
        stored.sessionID = QStringLiteral("conversation-1");
        // Taken before the session exists, so the check on statusSince() proves that the stamp was
        // made during construction.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        auto s = make(TerminalEngine::ghostty, stored);
        QCOMPARE((*s)->ideaID(), stored.id);
        QCOMPARE((*s)->status(), IdeaStatus::idle);
        QCOMPARE((*s)->detail(), std::nullopt);
        QVERIFY((*s)->statusSince() >= before);
        // A missing result is mapped to an empty string, so one comparison serves both the rows
        // with a result and those without.
        QCOMPARE((*s)->result() ? (*s)->result()->url().toString() : QString(), resultURL);
        QCOMPARE((*s)->locksResult(), locks);
        QCOMPARE((*s)->sessionID(), stored.sessionID);
        QVERIFY(!(*s)->isRunning() && !(*s)->hasRun() && !(*s)->isPreparing());
        QCOMPARE((*s)->runningRemoteControl(), std::nullopt);
    }

    void preparationEndsWithTheStart_data()
    {
        // The flag changes nothing but the detail text; both rows must pass through the same
        // statuses.
        QTest::addColumn<bool>("copying");
        QTest::addColumn<QString>("detail");
        QTest::newRow("making a copy") << true << QStringLiteral("Making a copy…");
        QTest::newRow("starting in place") << false << QStringLiteral("Starting…");
    }

    void preparationEndsWithTheStart()
    {
        QFETCH(bool, copying);
        QFETCH(QString, detail);
        auto s = make();
        (*s)->prepare(copying);
        QVERIFY((*s)->isPreparing());
        QCOMPARE((*s)->status(), IdeaStatus::working);
        QCOMPARE((*s)->detail(), detail);
        QCOMPARE(s->statusChanges, 1);
        // Kept to show that the start does not stamp the status again: the session was already
        // working while it prepared, so the time shown to the user runs on from the preparation.
        const QDateTime since = (*s)->statusSince();

        startSilent(**s);
        QVERIFY(!(*s)->isPreparing());
        QVERIFY((*s)->isRunning() && (*s)->hasRun());
        QCOMPARE((*s)->status(), IdeaStatus::working);
        QCOMPARE((*s)->detail(), std::nullopt);
        // Still working: no new stamp and no second status change.
        QCOMPARE((*s)->statusSince(), since);
        QCOMPARE(s->statusChanges, 1);
        QCOMPARE((*s)->runningRemoteControl(), std::optional<bool>(true));
    }

    // What the start-up check makes of a run: agent × output × task × hook.
    void startupCheckFindsSilentAndAskingAgents_data()
    {
        QTest::addColumn<TerminalEngine>("engine");
        QTest::addColumn<AgentKind>("kind");
        QTest::addColumn<bool>("output");
        QTest::addColumn<bool>("startsTask");
        QTest::addColumn<QString>("hook"); // "", "started", "session", "working"
        QTest::addColumn<IdeaStatus>("status");
        QTest::addColumn<QString>("detail"); // empty: none

        // The expected texts come from the session's own functions; exitCodeTextKeepsTheSign
        // checks the wording.
        const auto notStarted = [](AgentKind k) { return IdeaSession::notStartedText(k); };
        const auto asking = IdeaSession::askingText(AgentKind::claude);
        const auto g = TerminalEngine::ghostty;
        const auto v = TerminalEngine::vtTerm;
        using K = AgentKind;
        using S = IdeaStatus;
        // A run that has a task and stays silent is reported as not started, whichever agent it
        // is. A started hook does not count as a sign of life here, but a working hook does.
        QTest::newRow("silent Claude Code") << g << K::claude << false << true << "" << S::needsYou << notStarted(K::claude);
        QTest::newRow("silent Codex") << v << K::codex << false << true << "" << S::needsYou << notStarted(K::codex);
        QTest::newRow("silent DeepSeek") << g << K::deepseek << false << true << "" << S::needsYou
                                         << notStarted(K::deepseek);
        QTest::newRow("silent, only a started hook") << v << K::claude << false << true << "started" << S::needsYou
                                                     << notStarted(K::claude);
        QTest::newRow("silent, a working hook") << g << K::claude << false << true << "working" << S::working << "";
        // Without a task silence is normal, since the agent is waiting for its user, so the status
        // stays idle.
        QTest::newRow("silent without a task") << v << K::claude << false << false << "" << S::idle << "";
        // Output without a working hook means for Claude Code that it stopped at a question of its
        // own. A session hook does not change that. Codex, in the last row, is taken as working as
        // soon as it writes.
        QTest::newRow("Claude Code writes, no hook") << g << K::claude << true << true << "" << S::needsYou << asking;
        QTest::newRow("Claude Code writes, a session hook") << v << K::claude << true << true << "session"
                                                            << S::needsYou << asking;
        QTest::newRow("Claude Code writes, a working hook") << g << K::claude << true << true << "working"
                                                            << S::working << "";
        QTest::newRow("Codex writes") << v << K::codex << true << true << "" << S::working << "";
    }

    void startupCheckFindsSilentAndAskingAgents()
    {
        QFETCH(TerminalEngine, engine);
        QFETCH(AgentKind, kind);
        QFETCH(bool, output);
        QFETCH(bool, startsTask);
        QFETCH(QString, hook);
        QFETCH(IdeaStatus, status);
        QFETCH(QString, detail);
        IdeaSession::Durations d = shortDurations();
        // Long enough for the program's first output to arrive before the check.
        d.startupCheck = output ? 2500ms : 300ms;
        // Set before the session is made and started, so that this run uses the new value.
        IdeaSession::setDurations(d);

        auto s = make(engine);
        const QString script = output ? QStringLiteral("printf 'agent ready'; exec sleep 60")
                                      : QStringLiteral("exec sleep 60");
        (*s)->start(agent(script, startsTask), m_folder, kind, true, false);
        // The hook is delivered right after start(), before the event loop has turned, so it is in
        // place well before the check fires.
        if (hook == QLatin1String("started"))
            (*s)->handle(HookEvent::Started{});
        else if (hook == QLatin1String("session"))
            (*s)->handle(HookEvent::Session{QStringLiteral("abc")});
        else if (hook == QLatin1String("working"))
            (*s)->handle(HookEvent::Working{});
        if (output)
            QTRY_VERIFY_WITH_TIMEOUT((*s)->hasOutput(), 2000);

        const auto expectedDetail = detail.isEmpty() ? std::nullopt : std::optional<QString>(detail);
        // A run with a task starts as working, so needsYou can simply be awaited. The other rows
        // expect the status they already have, which would pass at once and prove nothing; they
        // wait until the check is past, 300 + 200 = 500 ms for a silent agent and 2500 + 200 =
        // 2700 ms for one that writes.
        if (status == IdeaStatus::needsYou) {
            QTRY_COMPARE_WITH_TIMEOUT((*s)->status(), status, 5000);
        } else {
            QTest::qWait(int(d.startupCheck.count()) + 200);
            QCOMPARE((*s)->status(), status);
        }
        QCOMPARE((*s)->detail(), expectedDetail);
    }

    void programEndsTheRun_data()
    {
        QTest::addColumn<TerminalEngine>("engine");
        QTest::addColumn<QString>("script"); // empty: a program that cannot start
        QTest::addColumn<IdeaStatus>("status");
        QTest::addColumn<QString>("detail"); // a prefix of the detail

        // Exit code 0 ends as idle and another code as failed, with the code in the text. The
        // failing exit runs on both engines, since each has its own way of reporting it.
        QTest::newRow("exit 0") << TerminalEngine::ghostty << QStringLiteral("exit 0") << IdeaStatus::idle
                                << QStringLiteral("The agent closed.");
        QTest::newRow("exit 1") << TerminalEngine::vtTerm << QStringLiteral("printf x; exit 1") << IdeaStatus::failed
                                << QStringLiteral("The agent stopped with exit code 1.");
        QTest::newRow("exit 1, other engine") << TerminalEngine::ghostty << QStringLiteral("exit 1")
                                              << IdeaStatus::failed
                                              << QStringLiteral("The agent stopped with exit code 1.");
        QTest::newRow("cannot start") << TerminalEngine::vtTerm << QString() << IdeaStatus::failed
                                      << QString(); // the terminal's own text
    }

    void programEndsTheRun()
    {
        QFETCH(TerminalEngine, engine);
        QFETCH(QString, script);
        QFETCH(IdeaStatus, status);
        QFETCH(QString, detail);
        auto s = make(engine);
        LaunchPlan plan = agent(script);
        // The empty script marks the row that cannot start: its plan keeps the arguments but names
        // an executable that does not exist.
        if (script.isEmpty())
            plan.executable = m_dir.filePath(QStringLiteral("no-such-shell"));
        (*s)->start(plan, m_folder, AgentKind::claude, true, false);
        // Holds for the missing executable too: start() returns with the run in place, and the
        // failure arrives later through the event loop.
        QCOMPARE((*s)->runningRemoteControl(), std::optional<bool>(true));
        QTRY_VERIFY_WITH_TIMEOUT(!(*s)->isRunning(), 10000);
        QCOMPARE((*s)->status(), status);
        QVERIFY((*s)->detail());
        // For the missing executable the text comes from the terminal, so just the path's last
        // part is looked for; the other rows compare the whole detail.
        if (script.isEmpty())
            QVERIFY2((*s)->detail()->contains(QStringLiteral("no-such-shell")), qPrintable(*(*s)->detail()));
        else
            QCOMPARE(*(*s)->detail(), detail);
        // The remote-control state belongs to a run and goes with it, while hasRun() stays true
        // afterwards.
        QCOMPARE((*s)->runningRemoteControl(), std::nullopt);
        QVERIFY((*s)->hasRun());
    }

    void exitCodeTextKeepsTheSign()
    {
        // A negative code must not be shown as a large unsigned number.
        QCOMPARE(IdeaSession::exitCodeText(-1), QStringLiteral("The agent stopped with exit code -1."));
        QCOMPARE(IdeaSession::notStartedText(AgentKind::codex),
                 QStringLiteral("Codex hasn't started. If your system is asking for a password or permission, answer it."));
        QCOMPARE(IdeaSession::askingText(AgentKind::claude),
                 QStringLiteral("Claude Code is asking something in the agent panel."));
    }

    // The continuation starts the agent again from inside the terminal's own
    // exit report, as the Library's relaunch does.
    void restartRunsTheLastContinuationAfterTheExit_data()
    {
        QTest::addColumn<TerminalEngine>("engine");
        QTest::addColumn<int>("restarts");
        QTest::newRow("once") << TerminalEngine::ghostty << 1;
        QTest::newRow("once, other engine") << TerminalEngine::vtTerm << 1;
        // Two requests before the exit leave one continuation: the second replaces the first.
        QTest::newRow("twice before the exit") << TerminalEngine::ghostty << 2;
    }

    void restartRunsTheLastContinuationAfterTheExit()
    {
        QFETCH(TerminalEngine, engine);
        QFETCH(int, restarts);
        auto s = make(engine);
        (*s)->show(*ResultTarget::from(QStringLiteral("http://localhost:4000")), IdeaSession::Offer::explicitly);
        (*s)->setLocksResult(true);
        // The result and the lock were set before this first run, so that the end of the test can
        // show that they survive the restart.
        startSilent(**s);
        const QDateTime since = (*s)->statusSince();
        QList<int> ran;
        // The continuation runs later, from the event loop, so it takes the session pointer and
        // the loop counter by value; the counter itself is gone by then.
        IdeaSession *session = s->session.get();
        for (int i = 1; i <= restarts; ++i) {
            (*s)->restart([&, i, session] {
                // Records which request ran. With two restarts the list must end as just 2, never
                // 1 or 1 and 2.
                ran << i;
                session->start(agent(QStringLiteral("printf 'resumed'; exec sleep 60"), false), m_folder,
                               AgentKind::claude, false, false);
            });
        }
        // Nothing changes until the program has gone.
        QCOMPARE((*s)->status(), IdeaStatus::working);
        // A pending restart counts as being in the middle of something, which keeps other actions
        // meant for a pause away from the program that is about to go.
        QVERIFY(!(*s)->isBetweenTurns());
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, 10000);
        QCOMPARE(ran.first(), restarts);
        QVERIFY((*s)->isRunning());
        // The first program was a silent sleep, so output can come only from the program the
        // continuation started.
        QTRY_VERIFY_WITH_TIMEOUT((*s)->hasOutput(), 5000); // the new program runs
        // The continuation's plan starts no task, which alone would give idle. The session
        // remembers the status from before the restart and puts it back, with its old stamp and
        // without reporting a change, so the status changes stay at the one from the first start.
        QCOMPARE((*s)->status(), IdeaStatus::working);
        QCOMPARE((*s)->detail(), std::nullopt);
        QCOMPARE((*s)->statusSince(), since);
        // Remote control is not carried over: it follows the argument of the new start, which was
        // false.
        QCOMPARE((*s)->runningRemoteControl(), std::optional<bool>(false));
        QCOMPARE((*s)->result()->url(), QUrl(QStringLiteral("http://localhost:4000")));
        QVERIFY((*s)->locksResult());
        QCOMPARE(s->statusChanges, 1);
    }

    void failureToStartDropsAPendingRestart()
    {
        auto s = make(TerminalEngine::ghostty);
        LaunchPlan plan = agent(QString());
        plan.executable = m_dir.filePath(QStringLiteral("no-such-shell"));
        (*s)->start(plan, m_folder, AgentKind::claude, true, false);
        // The restart is requested while the failure has not been reported yet, so the failure
        // finds a continuation waiting and has to discard it.
        bool ran = false;
        (*s)->restart([&] { ran = true; });
        QTRY_COMPARE_WITH_TIMEOUT((*s)->status(), IdeaStatus::failed, 10000);
        QVERIFY(!ran);
        QVERIFY(!(*s)->isRestarting());
        // The remembered status went with it: a start without a task is idle.
        startSilent(**s, AgentKind::claude, false);
        // A status left over from the dropped restart would be put back here, as a successful
        // restart does, and the session would not be idle.
        QCOMPARE((*s)->status(), IdeaStatus::idle);
    }

    void deepSeekIsDoneAfterItsQuiet_data()
    {
        QTest::addColumn<QString>("meanwhile"); // "", "needsYou"
        QTest::addColumn<IdeaStatus>("status");
        QTest::newRow("quiet after output") << QString() << IdeaStatus::done;
        QTest::newRow("needs the user meanwhile") << QStringLiteral("needsYou") << IdeaStatus::needsYou;
    }

    void deepSeekIsDoneAfterItsQuiet()
    {
        QFETCH(QString, meanwhile);
        QFETCH(IdeaStatus, status);
        IdeaSession::Durations d = shortDurations();
        // Lowered from a minute, yet well above the 100 ms steps of the output loop, so the timer
        // cannot run out between two of them.
        d.quiet = 1000ms;
        IdeaSession::setDurations(d);
        auto s = make();
        // Without a task the session begins idle; submitting a prompt is what makes it working
        // below.
        startSilent(**s, AgentKind::deepseek, false);
        QCOMPARE((*s)->status(), IdeaStatus::idle);
        (*s)->terminal().edited(PromptEdit::submit);
        QCOMPARE((*s)->status(), IdeaStatus::working);
        // Output keeps restarting the quiet timer.
        for (int i = 0; i < 5; ++i) {
            // The sleeping program writes nothing, so the test stands in for it: onOutput() hands
            // back the session's callback and the second pair of parentheses calls it.
            QTest::qWait(100);
            (*s)->terminal().onOutput()();
        }
        QCOMPARE((*s)->status(), IdeaStatus::working);
        if (meanwhile == QLatin1String("needsYou"))
            (*s)->handle(HookEvent::NeedsYou{QStringLiteral("Allow?"), false});
        // Done can be awaited, but needsYou is already set, so that row waits 1000 + 300 = 1300 ms
        // to show that the quiet timer does not overwrite it.
        if (status == IdeaStatus::done) {
            QTRY_COMPARE_WITH_TIMEOUT((*s)->status(), IdeaStatus::done, 3000);
        } else {
            QTest::qWait(int(d.quiet.count()) + 300);
            QCOMPARE((*s)->status(), status);
        }
    }

    void isBetweenTurnsOnlyAtAPause_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("between");
        // Done, idle and the reminder at an empty prompt are pauses in which something may be
        // typed for the user. A question is not, although it has the same needsYou status as the
        // reminder: typed text would answer it.
        QTest::newRow("done") << "done" << true;
        QTest::newRow("idle") << "idle" << true;
        QTest::newRow("idle-prompt reminder") << "reminder" << true;
        QTest::newRow("working") << "working" << false;
        QTest::newRow("asking a question") << "question" << false;
        QTest::newRow("typed, not sent") << "typed" << false;
        // Unsent text closes the pause, since more typing would be mixed into it. Clearing the
        // prompt opens it again.
        QTest::newRow("typed, then cleared") << "cleared" << true;
        QTest::newRow("restart pending") << "restart" << false;
        QTest::newRow("not running") << "stopped" << false;
    }

    void isBetweenTurnsOnlyAtAPause()
    {
        QFETCH(QString, state);
        QFETCH(bool, between);
        auto s = make();
        // The session starts without a task and so idle. The idle row matches none of the branches
        // below and is checked as it stands.
        if (state != QLatin1String("stopped"))
            startSilent(**s, AgentKind::claude, false);
        IdeaSession &session = **s;
        if (state == QLatin1String("done"))
            session.handle(HookEvent::Done{});
        else if (state == QLatin1String("reminder"))
            session.handle(HookEvent::NeedsYou{std::nullopt, true});
        else if (state == QLatin1String("working"))
            session.handle(HookEvent::Working{});
        else if (state == QLatin1String("question"))
            session.handle(HookEvent::NeedsYou{QStringLiteral("Allow?"), false});
        else if (state == QLatin1String("typed"))
            session.terminal().edited(PromptEdit::type);
        else if (state == QLatin1String("cleared")) {
            session.terminal().edited(PromptEdit::type);
            session.terminal().edited(PromptEdit::clear);
        } else if (state == QLatin1String("restart"))
            session.restart([] {});
        // Checked without letting the event loop run, so in the restart row the old program has
        // not been reported gone and the request is still pending.
        QCOMPARE(session.isBetweenTurns(), between);
    }

    // What each hook event kind does to the session.
    void hookEventsApplyTheirKind_data()
    {
        QTest::addColumn<HookEvent::Kind>("kind");
        QTest::addColumn<IdeaStatus>("status");
        QTest::addColumn<std::optional<QString>>("detail");
        // True when the event counts as word from the agent. Started and session events do not, in
        // line with the start-up check, which they do not satisfy either.
        QTest::addColumn<bool>("heard");
        QTest::addColumn<bool>("reminder");
        QTest::addColumn<int>("saves");
        using O = std::optional<QString>;
        QTest::newRow("needs you, a question") << HookEvent::Kind(HookEvent::NeedsYou{O(QStringLiteral("Allow?")), false})
                                               << IdeaStatus::needsYou << O(QStringLiteral("Allow?")) << true << false << 0;
        // No detail and a true flag: the agent waits at its prompt. The status is the same as for
        // a question, and the reminder flag is what tells them apart.
        QTest::newRow("needs you at the prompt") << HookEvent::Kind(HookEvent::NeedsYou{O(), true})
                                                 << IdeaStatus::needsYou << O() << true << true << 0;
        QTest::newRow("working") << HookEvent::Kind(HookEvent::Working{}) << IdeaStatus::working << O() << true
                                 << false << 0;
        QTest::newRow("done") << HookEvent::Kind(HookEvent::Done{}) << IdeaStatus::done << O() << true << false << 0;
        QTest::newRow("started") << HookEvent::Kind(HookEvent::Started{}) << IdeaStatus::idle << O() << false << false
                                 << 0;
        // A conversation id is saved when it differs from the stored one, "known" here; the same
        // id again writes nothing.
        QTest::newRow("a new conversation id") << HookEvent::Kind(HookEvent::Session{QStringLiteral("new")})
                                               << IdeaStatus::idle << O() << false << false << 1;
        QTest::newRow("the same conversation id") << HookEvent::Kind(HookEvent::Session{QStringLiteral("known")})
                                                  << IdeaStatus::idle << O() << false << false << 0;
        QTest::newRow("show a file") << HookEvent::Kind(HookEvent::Show{QStringLiteral("/srv/report.pdf")})
                                     << IdeaStatus::idle << O() << true << false << 1;
        // A bare file name is no usable target, so there is no result and no save, but the agent
        // has been heard all the same.
        QTest::newRow("show something unknown") << HookEvent::Kind(HookEvent::Show{QStringLiteral("report.pdf")})
                                                << IdeaStatus::idle << O() << true << false << 0;
    }

    void hookEventsApplyTheirKind()
    {
        QFETCH(HookEvent::Kind, kind);
        QFETCH(IdeaStatus, status);
        QFETCH(std::optional<QString>, detail);
        QFETCH(bool, heard);
        QFETCH(bool, reminder);
        QFETCH(int, saves);
        Idea stored = idea();
        stored.sessionID = QStringLiteral("known");
        auto s = make(TerminalEngine::ghostty, stored);
        // Starts as true so that the later check needs the callback to have run and to have read
        // false. The assignment below replaces the counter from make(), so s->statusChanges stays
        // zero in this test.
        bool reminderDuringChange = true;
        (*s)->onStatusChange = [&] { reminderDuringChange = (*s)->isAtPromptReminder(); };
        (*s)->handle(kind);
        QCOMPARE((*s)->status(), status);
        QCOMPARE((*s)->detail(), detail);
        QCOMPARE((*s)->hasHeardFromAgent(), heard);
        QCOMPARE((*s)->isAtPromptReminder(), reminder);
        QCOMPARE(s->saves, saves);
        // Rows that end idle never changed the status, so the callback did not run and the
        // variable still has its first value.
        if (status != IdeaStatus::idle)
            QVERIFY(!reminderDuringChange); // the change is handled before the flag is set
        // Covers both conversation rows: whether or not the id was new, the session ends with the
        // one from the event.
        if (const auto *session = std::get_if<HookEvent::Session>(&kind))
            QCOMPARE((*s)->sessionID(), session->id);
        // The save count tells the two show rows apart; the unusable target has no result to look
        // at.
        if (std::holds_alternative<HookEvent::Show>(kind) && saves)
            QCOMPARE((*s)->result()->url(), QUrl::fromLocalFile(QStringLiteral("/srv/report.pdf")));
    }

    void repeatedNeedsYouReplacesOnlyTheDetail()
    {
        auto s = make();
        (*s)->handle(HookEvent::NeedsYou{QStringLiteral("first"), false});
        // Taken after the first event. The second keeps status and stamp and is not reported as a
        // change, so code that listens for status changes hears of one question, not two.
        const QDateTime since = (*s)->statusSince();
        (*s)->handle(HookEvent::NeedsYou{QStringLiteral("second"), false});
        QCOMPARE((*s)->detail(), QStringLiteral("second"));
        QCOMPARE((*s)->statusSince(), since);
        QCOMPARE(s->statusChanges, 1);
    }

    void lockAssignmentAlwaysSaves()
    {
        auto s = make();
        // The session starts unlocked. Assigning false again saves without a signal, giving 1 and
        // 0; assigning true saves and signals, giving 2 and 1.
        QSignalSpy changed(s->session.get(), &IdeaSession::locksResultChanged);
        (*s)->setLocksResult(false);
        QCOMPARE(s->saves, 1);
        QCOMPARE(changed.size(), 0);
        (*s)->setLocksResult(true);
        QCOMPARE(s->saves, 2);
        QCOMPARE(changed.size(), 1);
    }

    void linksToLocalServersBecomeTheResult_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("locked");
        // What the link handler returns: true means that the session took the link, false that it
        // left it to others.
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<QString>("result");
        const QString old = QStringLiteral("file:///srv/old.png");
        QTest::newRow("loopback address") << "http://127.0.0.1:8080/" << false << true << "http://127.0.0.1:8080/";
        QTest::newRow("localhost") << "http://localhost:3000/app" << false << true << "http://localhost:3000/app";
        QTest::newRow("another host") << "https://example.com/" << false << false << old;
        // A local link is taken even when the lock keeps it from becoming the result.
        QTest::newRow("locked result") << "http://127.0.0.1:8080/" << true << true << old;
    }

    void linksToLocalServersBecomeTheResult()
    {
        QFETCH(QString, link);
        QFETCH(bool, locked);
        QFETCH(bool, consumed);
        QFETCH(QString, result);
        Idea stored = idea();
        stored.result = QStringLiteral("/srv/old.png");
        stored.locksResult = locked;
        auto s = make(TerminalEngine::ghostty, stored);
        // The handler is called as the terminal would call it on a click, so no program has to
        // run.
        QCOMPARE((*s)->terminal().onOpenLink(QUrl(link)), consumed);
        QCOMPARE((*s)->result()->url().toString(), result);
    }

    // Which candidate wins against the current result.
    void candidatesWinOrLose_data()
    {
        QTest::addColumn<QString>("current"); // empty: none
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("explicitly");
        QTest::addColumn<QString>("result");
        // The revision grows when what is shown has to be loaded again, even if the target stays
        // the same; the saves count changes of the stored target.
        QTest::addColumn<int>("revisions");
        QTest::addColumn<int>("saves");
        const QString file = QStringLiteral("/srv/shot.png");
        const QString server = QStringLiteral("http://localhost:5173");
        const QString page = QStringLiteral("https://example.com/");
        const QString pdf = QStringLiteral("/srv/report.pdf");
        // Offering the file already shown means that its content changed: the revision grows,
        // nothing is saved, and the lock does not matter because the target stays.
        QTest::newRow("same file reloads") << file << false << file << false << file << 1 << 0;
        QTest::newRow("same file reloads when locked") << file << true << file << false << file << 1 << 0;
        // The same web page is not reloaded, even when offered explicitly.
        QTest::newRow("same page does nothing") << page << false << page << true << page << 0 << 0;
        QTest::newRow("locked keeps it") << file << true << pdf << true << file << 0 << 0;
        // A running server is worth more than a file found by the way, so an automatic offer loses
        // to it, while an explicit one wins. The other way round a server replaces a file even
        // when offered automatically.
        QTest::newRow("explicit replaces a server") << server << false << pdf << true << pdf << 1 << 1;
        QTest::newRow("automatic never replaces a server") << server << false << pdf << false << server << 0 << 0;
        QTest::newRow("a server replaces a file") << file << false << server << false << server << 1 << 1;
        QTest::newRow("first result") << QString() << false << file << false << file << 1 << 1;
    }

    void candidatesWinOrLose()
    {
        QFETCH(QString, current);
        QFETCH(bool, locked);
        QFETCH(QString, candidate);
        QFETCH(bool, explicitly);
        QFETCH(QString, result);
        QFETCH(int, revisions);
        QFETCH(int, saves);
        Idea stored = idea();
        if (!current.isEmpty())
            stored.result = current;
        stored.locksResult = locked;
        auto s = make(TerminalEngine::ghostty, stored);
        QSignalSpy changed(s->session.get(), &IdeaSession::resultChanged);
        (*s)->show(*ResultTarget::from(candidate),
                   explicitly ? IdeaSession::Offer::explicitly : IdeaSession::Offer::automatic);
        QCOMPARE((*s)->result()->storedValue(), result);
        QCOMPARE((*s)->revision(), revisions);
        QCOMPARE(s->saves, saves);
        // The signal means a new target. In the reload rows the revision goes up by 1 and the
        // signal count stays 0.
        QCOMPARE(changed.size(), result == current ? 0 : 1);
    }

    // A server in the agent's process tree: found by the polling while working,
    // by one search after a done event otherwise; never the agent's own socket.
    void serversInTheAgentTreeBecomeTheResult_data()
    {
        QTest::addColumn<bool>("child"); // the listener is a child of the agent, not the agent
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("found");
        // The agent's own socket is excluded, because an agent may listen for purposes of its own
        // and that is no result of its work.
        QTest::newRow("a child, while working") << true << true << true;
        QTest::newRow("the agent itself") << false << true << false;
        QTest::newRow("a child, while idle") << true << false << false;
    }

    void serversInTheAgentTreeBecomeTheResult()
    {
        QFETCH(bool, child);
        QFETCH(bool, working);
        QFETCH(bool, found);
        auto s = make();
        // A unique name for each row, so that a report from an earlier listener cannot be read as
        // this one's.
        const QString report = m_dir.filePath(QStringLiteral("port-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
        const QString listener = QStringLiteral(PORT_LISTENER " v4 ") + report;
        // As a child, the listener goes to the background and the shell then becomes sleep, which
        // stays its parent. Otherwise exec turns the shell into the listener, so the agent's own
        // process holds the socket.
        const QString script = child ? listener + QStringLiteral(" & exec sleep 60") : QStringLiteral("exec ") + listener;
        (*s)->start(agent(script, working), m_folder, AgentKind::codex, false, false);
        // The listener is up once its report has a space in it; the port is the last word of the
        // line.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(report).contains(' '), 10000);
        const int port = readFile(report).trimmed().split(' ').last().toInt();
        const QString expected = ResultTarget::localPort(port).url().toString();
        if (found) {
            QTRY_VERIFY_WITH_TIMEOUT((*s)->result(), 5000);
            QCOMPARE((*s)->result()->url().toString(), expected);
            // Polling goes on every 100 ms and meets the same server again, but it is saved once.
            QCOMPARE(s->saves, 1);
            return;
        }
        // Nothing is expected, so there is no event to wait for: 600 ms leaves room for several
        // polls at 100 ms.
        QTest::qWait(600); // several polls
        QVERIFY(!(*s)->result());
        // The agent's own socket ends here; the child of an idle session goes on to the search.
        if (!child)
            return;
        // An idle session is not polled; a done event makes one search.
        (*s)->handle(HookEvent::Done{});
        QTRY_VERIFY_WITH_TIMEOUT((*s)->result(), 5000);
        QCOMPARE((*s)->result()->url().toString(), expected);
    }

    void changedFilesSettleAndTheLastWins()
    {
        IdeaSession::Durations d = shortDurations();
        d.fileSettle = 1000ms; // longer than the watcher's collecting
        IdeaSession::setDurations(d);
        auto s = make();
        (*s)->start(agent(QStringLiteral("exec sleep 60")), m_folder, AgentKind::codex, false, true);
        // The watching begins some time after start(), and files written before it would be
        // missed.
        QTRY_VERIFY_WITH_TIMEOUT((*s)->watchesFiles(), 5000);
        QSignalSpy changed(s->session.get(), &IdeaSession::resultChanged);
        // Both files are written within one settle time of 1000 ms, so they form one batch: the
        // last one becomes the result and the signal comes once.
        writeFile(m_folder + QStringLiteral("/notes.png"), "png");
        writeFile(m_folder + QStringLiteral("/clip.mp4"), "mp4");
        QTRY_VERIFY_WITH_TIMEOUT((*s)->result(), 5000);
        QCOMPARE((*s)->result()->url(), QUrl::fromLocalFile(m_folder + QStringLiteral("/clip.mp4")));
        QCOMPARE(changed.size(), 1); // the image was never shown

        // Hidden and skipped folders give no candidate; the same file reloads.
        const int revision = (*s)->revision();
        // These two are written before the clip, and the revision must grow by exactly 1: a
        // candidate from either folder would show up as a changed result.
        writeFile(m_folder + QStringLiteral("/.cache/hidden.png"), "png");
        writeFile(m_folder + QStringLiteral("/node_modules/pkg/logo.png"), "png");
        writeFile(m_folder + QStringLiteral("/clip.mp4"), "mp4 again");
        QTRY_COMPARE_WITH_TIMEOUT((*s)->revision(), revision + 1, 5000);
        // Longer than the settle time of 1000 ms, so a late candidate would have been offered by
        // now.
        QTest::qWait(1300);
        QCOMPARE((*s)->result()->url(), QUrl::fromLocalFile(m_folder + QStringLiteral("/clip.mp4")));
        QCOMPARE(changed.size(), 1);

        // The run's end stops the watching.
        (*s)->cancelWork();
        QVERIFY(!(*s)->watchesFiles());
        // A png would be a valid candidate, as notes.png was above, so no signal after the wait
        // shows that the watching has really ended.
        writeFile(m_folder + QStringLiteral("/late.png"), "png");
        QTest::qWait(1300);
        QCOMPARE(changed.size(), 1);
    }

    void staticSiteIsShownAtTheStart_data()
    {
        QTest::addColumn<bool>("packageJson");
        QTest::addColumn<QString>("where"); // "work", "home", "root"
        QTest::addColumn<bool>("shown");
        QTest::newRow("a site") << false << "work" << true;
        // A package.json beside the page marks a project that needs its own server or build, so
        // the page is not shown as it stands.
        QTest::newRow("a package beside it") << true << "work" << false;
        QTest::newRow("the home folder") << false << "home" << false;
        QTest::newRow("above the home folder") << false << "above" << false;
    }

    void staticSiteIsShownAtTheStart()
    {
        QFETCH(bool, packageJson);
        QFETCH(QString, where);
        QFETCH(bool, shown);
        // The rows use three places: the test's own folder, the temporary home, and the temporary
        // folder that contains that home.
        QString folder = m_folder;
        if (where == QLatin1String("home"))
            folder = QDir::homePath();
        else if (where == QLatin1String("above"))
            folder = m_dir.path(); // holds the test's home folder
        writeFile(folder + QStringLiteral("/index.html"), "<p>hi</p>");
        if (packageJson)
            writeFile(folder + QStringLiteral("/package.json"), "{}");
        auto s = make();
        (*s)->start(agent(QStringLiteral("exec sleep 60")), folder, AgentKind::codex, false, true);
        // Checked directly after start(), without waiting: the page is found during the start
        // itself and not by the file watching.
        QCOMPARE(bool((*s)->result()), shown);
        if (shown)
            QCOMPARE((*s)->result()->url(), QUrl::fromLocalFile(folder + QStringLiteral("/index.html")));
        // The home folder and the folder above it are left unwatched, although the start asked for
        // watching; they can hold far more than one project.
        if (where != QLatin1String("work"))
            QVERIFY(!(*s)->watchesFiles());
        // The home and its parent serve the whole run, so a page left there could be found by a
        // later row. The package.json stays, since it lies in a folder of its own.
        QFile::remove(folder + QStringLiteral("/index.html"));
    }

    // A fake Claude Code that reads its terminal raw and records every byte.
    void remoteControlCommandIsTypedOnlyBetweenTurns_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("interrupt"); // "", "before", "menu"
        // Stored as int because the enum has no metatype declaration, so both sides are cast for
        // the comparison.
        QTest::addColumn<int>("typed");         // IdeaSession::Typed
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray command("/remote-control\r");
        QTest::newRow("turning on") << true << QString() << int(IdeaSession::Typed::typed) << command;
        // Turning off takes a second step: the command opens a menu, then a cursor-down sequence,
        // ESC [ B, and a carriage return choose in it.
        QTest::newRow("turning off") << false << QString() << int(IdeaSession::Typed::typed)
                                     << command + "\x1b[B\r";
        QTest::newRow("working") << true << QStringLiteral("before") << int(IdeaSession::Typed::skipped)
                                 << QByteArray();
        // The command has gone out when the user types, so the outcome is partly and the menu keys
        // are withheld; sent now, they would land in the user's text.
        QTest::newRow("the user types into the menu pause") << false << QStringLiteral("menu")
                                                             << int(IdeaSession::Typed::partly) << command;
    }

    void remoteControlCommandIsTypedOnlyBetweenTurns()
    {
        QFETCH(bool, on);
        QFETCH(QString, interrupt);
        QFETCH(int, typed);
        QFETCH(QByteArray, bytes);
        auto s = make();
        // Created after stty has run, so once the file exists the terminal neither echoes nor
        // edits lines, and a carriage return reaches cat unchanged instead of as a newline.
        const QString ready = m_folder + QStringLiteral("/ready");
        const QString log = m_folder + QStringLiteral("/bytes");
        (*s)->start(agent(QStringLiteral("stty raw -echo; : > '%1'; exec cat > '%2'").arg(ready, log), false), m_folder,
                    AgentKind::claude, !on, false);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 10000);
        (*s)->handle(HookEvent::Done{});
        // The working event closes the pause opened by Done, so nothing may be typed.
        if (interrupt == QLatin1String("before"))
            (*s)->handle(HookEvent::Working{});
        // Fires 100 ms in, inside the 300 ms pause between the command and the menu keys. The
        // session is the timer's context, so the call is dropped if the session goes first.
        if (interrupt == QLatin1String("menu"))
            QTimer::singleShot(100, s->session.get(), [&] { (*s)->terminal().edited(PromptEdit::type); });

        std::optional<IdeaSession::Typed> outcome;
        // Takes what it needs as parameters and captures nothing, since a coroutine's captures
        // live in the lambda object and not in its frame. The references point to variables of the
        // test, which waits for the outcome before it goes on.
        auto task = [](IdeaSession &session, bool on, std::optional<IdeaSession::Typed> &outcome) -> QCoro::Task<> {
            QCoro::Task<IdeaSession::Typed> typing = session.typeRemoteControl(on, 300ms, 20ms);
            outcome = co_await typing;
        };
        // Runs up to its first wait right here and continues from the event loop, which the next
        // line keeps turning until the outcome is set.
        task(**s, on, outcome);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 5000);
        QCOMPARE(int(*outcome), typed);
        if (bytes.isEmpty()) {
            // An empty log would match at once, so the test first gives stray bytes 200 ms to
            // arrive. Expected bytes can be awaited, as they pass through the terminal and cat
            // after the typing has ended.
            QTest::qWait(200);
            QCOMPARE(readFile(log), QByteArray());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(readFile(log), bytes, 5000);
        }
    }
};

// Provides main() with an application object, whose event loop the waits depend on. The moc output
// is included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(IdeaSessionTest)
#include "tst_ideasession.moc"
