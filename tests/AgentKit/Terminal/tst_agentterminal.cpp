// An agent terminal on the libghostty engine with real programs: start, exit
// and start failures, typing and prompt edits, output reports, sizes, restart,
// links, and the choice of engine by the user default.
#include "AgentKit/Terminal/AgentTerminal.h"
#include "AgentKit/Terminal/GhosttyBackend.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Terminal/TerminalSession.h"
#include "Platform/Terminal/TerminalView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace lindric;

namespace {

// Builds a plan that runs the script through /bin/sh -c in the temporary directory. shell("exit
// 7") gives the arguments -c and exit 7. The plan names just three environment variables, so
// scripts should keep to tools found in /usr/bin or /bin.
LaunchPlan shell(const QString &script)
{
    return LaunchPlan{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script},
                      {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("LANG=C.UTF-8"), QStringLiteral("TERM=xterm-256color")},
                      QDir::tempPath(), false};
}

// The cast is not checked at run time, so the terminal must have been made with
// TerminalEngine::ghostty. With another engine the result would be undefined behaviour.
GhosttyBackend &ghostty(AgentTerminal &t)
{
    return static_cast<GhosttyBackend &>(t.backend());
}

// Joins the scrollback and the visible rows, oldest index first, and ends each row with a newline.
// A text that wraps onto a second row is therefore not found as one needle.
QString screen(AgentTerminal &t)
{
    QString text;
    // The rows are copied out inside the callback, so the core is not used after withCore returns.
    ghostty(t).session()->withCore([&](TerminalEmulator &core) {
        TerminalRow row;
        for (int i = 0; i < core.scrollbackLines() + core.rows(); ++i) {
            core.line(i, row);
            text += row.text() + QLatin1Char('\n');
        }
    });
    return text;
}

// Reads the whole screen again on each poll while events keep being processed. It gives false
// after ten seconds instead of failing the test, so callers wrap it in QVERIFY.
bool waitForScreen(AgentTerminal &t, const QString &needle)
{
    return QTest::qWaitFor([&] { return screen(t).contains(needle); }, 10000);
}

// Catches links handed to the desktop instead of starting a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Must stay a slot with this name, because setUrlHandler finds it by the string "open".
    void open(const QUrl &url) { opened << url; }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first. A slot
// ending in _data supplies the rows for the test of the same name, which then runs once per row.
class AgentTerminalTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void programEndsWithItsExitCode_data();
    void programEndsWithItsExitCode();
    void startFailureIsReportedOnce();
    void startingTwiceStartsOneProgram();
    void typingInTheViewSubmitsBeforeTheProgramReads();
    void ownerTextIsNeverClassified();
    void outputReportsFollowOnOutputAndStayCoalesced();
    void outputDuringAReportIsReportedAfterIt();
    void aHostDestroyingTheViewLeavesStopAndReleaseSafe();
    void programsStartAt24By80AndHearResizes();
    void stopThenRestartReusesTheView();
    void linksGoToTheOwnerThenTheDesktop_data();
    void linksGoToTheOwnerThenTheDesktop();
    void engineFollowsTheUserDefault_data();
    void engineFollowsTheUserDefault();
    void keysHaveTheirBytes();

private:
    // Lives as long as the test object, so the settings file in it outlasts every test.
    QTemporaryDir m_dir;
};

void AgentTerminalTest::initTestCase()
{
    // Has to run before a test writes to the standard defaults, so that those writes land in the
    // temporary file.
    Defaults::setStandardFile(m_dir.filePath(QStringLiteral("settings.conf")));
}

void AgentTerminalTest::programEndsWithItsExitCode_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("code");
    QTest::newRow("zero") << QStringLiteral("exit 0") << 0;
    QTest::newRow("seven") << QStringLiteral("printf 'working'; exit 7") << 7;
    // An agent the shell cannot find is a program that started and ended.
    QTest::newRow("unknown command") << QStringLiteral("no-such-agent-here") << 127;
}

void AgentTerminalTest::programEndsWithItsExitCode()
{
    QFETCH(QString, script);
    QFETCH(int, code);
    AgentTerminal terminal(TerminalEngine::ghostty);
    QList<std::optional<int32_t>> exits;
    // Starts as true so that only a handler that really ran and saw false can satisfy the check
    // below.
    bool runningAtExit = true;
    terminal.onExit = [&](std::optional<int32_t> c) {
        // Samples the state from inside the handler: an owner that asks during onExit must already
        // hear that nothing runs.
        runningAtExit = terminal.isRunning();
        exits << c;
    };
    int failures = 0;
    terminal.onFailure = [&](const QString &) { ++failures; };
    QList<bool> running;
    terminal.onRunningChanged = [&](bool on) { running << on; };
    terminal.start(shell(script));
    // No events are processed between start and this check, so the change to running has to be
    // announced within start itself.
    QCOMPARE(running, QList<bool>{true});
    QVERIFY(terminal.isRunning());
    QVERIFY(terminal.processID().has_value());
    QTRY_COMPARE_WITH_TIMEOUT(exits.size(), 1, 10000);
    QCOMPARE(exits.first(), std::optional<int32_t>(code));
    QVERIFY(!runningAtExit);
    QVERIFY(!terminal.isRunning());
    QCOMPARE(running, (QList<bool>{true, false}));
    QVERIFY(!terminal.processID());
    QCOMPARE(failures, 0);
    terminal.stop();  // harmless now
}

void AgentTerminalTest::startFailureIsReportedOnce()
{
    AgentTerminal terminal(TerminalEngine::ghostty);
    QStringList failures;
    int exits = 0;
    terminal.onFailure = [&](const QString &m) { failures << m; };
    terminal.onExit = [&](std::optional<int32_t>) { ++exits; };
    LaunchPlan plan = shell(QString());
    // Only the executable is replaced. The empty script is never run.
    plan.executable = QStringLiteral("/nonexistent/login-shell");
    terminal.start(plan);
    QTRY_COMPARE(failures.size(), 1);
    QVERIFY(failures.first().contains(QStringLiteral("/nonexistent/login-shell")));
    QVERIFY(!terminal.isRunning());
    // Gives a second failure or a late exit time to show up before the counts are checked again.
    QTest::qWait(100);
    QCOMPARE(failures.size(), 1);
    QCOMPARE(exits, 0);
}

void AgentTerminalTest::startingTwiceStartsOneProgram()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("starts"));
    AgentTerminal terminal(TerminalEngine::ghostty);
    // Each program that starts appends one line to the log, and the sleep keeps the first one
    // running while start is called again.
    const LaunchPlan plan = shell(QStringLiteral("echo start >> '%1'; sleep 30").arg(log));
    terminal.start(plan);
    const auto pid = terminal.processID();
    terminal.start(plan);
    // An unchanged process ID alone would not reveal an extra program, so the log is read as well.
    QCOMPARE(terminal.processID(), pid);
    QTRY_VERIFY(QFile::exists(log));
    // The file exists as soon as one program has written. The pause leaves time for a second line
    // to appear.
    QTest::qWait(200);
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("start\n"));
    bool ended = false;
    terminal.onExit = [&](std::optional<int32_t>) { ended = true; };
    terminal.stop();
    // The ten seconds are shorter than the script's sleep of thirty, so the program's natural end
    // cannot pass for the effect of stop.
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
}

void AgentTerminalTest::typingInTheViewSubmitsBeforeTheProgramReads()
{
    AgentTerminal terminal(TerminalEngine::ghostty);
    QStringList events;
    terminal.onSubmit = [&] {
        events << QStringLiteral("submit");
        // The bytes are already on their way to the program when this runs.
    };
    terminal.onClear = [&] { events << QStringLiteral("clear"); };
    // The first read takes the typed line and the second keeps the program alive for the edit that
    // follows.
    terminal.start(shell(QStringLiteral("read a; printf 'read:%s' \"$a\"; read b")));
    QWidget *view = terminal.view();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    view->setFocus();
    QTest::keyClicks(view, QStringLiteral("ls"));
    QTRY_VERIFY(terminal.hasUnsentInput);
    QTest::keyClick(view, Qt::Key_Return);
    // Compares the whole list, so a clear reported along with the submit would fail here too.
    QTRY_COMPARE(events, QStringList{QStringLiteral("submit")});
    QVERIFY(!terminal.hasUnsentInput);
    QVERIFY(waitForScreen(terminal, QStringLiteral("read:ls")));
    QTest::keyClicks(view, QStringLiteral("x"));
    QTRY_VERIFY(terminal.hasUnsentInput);
    // Control-U discards the line being typed, so it must report a clear and no second submit.
    QTest::keyClick(view, Qt::Key_U, Qt::ControlModifier);
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events.last(), QStringLiteral("clear"));
    QVERIFY(!terminal.hasUnsentInput);
    bool ended = false;
    terminal.onExit = [&](std::optional<int32_t>) { ended = true; };
    terminal.stop();
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
}

void AgentTerminalTest::ownerTextIsNeverClassified()
{
    AgentTerminal terminal(TerminalEngine::ghostty);
    int submits = 0;
    terminal.onSubmit = [&] { ++submits; };
    std::optional<int32_t> code;
    // An end without an exit code is stored as -1, so that the wait below still finishes.
    terminal.onExit = [&](std::optional<int32_t> c) { code = c.value_or(-1); };
    terminal.start(shell(QStringLiteral("read a; read b; printf 'got:%s:%s' \"$a\" \"$b\"; sleep 0.2")));
    // type sends no line end and submit does, so the first read gets "par" and "tial" as one line,
    // "partial", and the second gets "hi".
    terminal.type(QStringLiteral("par"));
    terminal.submit(QStringLiteral("tial"));
    terminal.submit(QStringLiteral("hi"));
    QVERIFY(waitForScreen(terminal, QStringLiteral("got:partial:hi")));
    QTRY_VERIFY_WITH_TIMEOUT(code.has_value(), 10000);
    // Text sent by the owner's own calls must not come back as onSubmit, which is for typing in
    // the view.
    QCOMPARE(submits, 0);
    QVERIFY(!terminal.hasUnsentInput);
}

void AgentTerminalTest::outputReportsFollowOnOutputAndStayCoalesced()
{
    AgentTerminal terminal(TerminalEngine::ghostty);
    GhosttyBackend &backend = ghostty(terminal);
    // Counts output events sent but not yet reported to the owner, while worst keeps the highest
    // count seen. Both are atomic, so the hook and the report need not share a thread.
    std::atomic<int> pending{0};
    std::atomic<int> worst{0};
    auto original = backend.pipe().onEvent;
    // Wraps the backend's own handler, which must still be called or no event would get through.
    // It is put in place before start so that no output goes uncounted.
    backend.pipe().onEvent = [&, original](const ProcessPipe::Event &e) {
        if (e.kind == ProcessPipe::Event::Kind::output) {
            const int now = ++pending;
            int w = worst.load();
            // Raises worst to now without losing a higher value. A failed exchange reloads w, and
            // the loop ends once w is at least now.
            while (now > w && !worst.compare_exchange_weak(w, now)) {}
        }
        original(e);
    };
    int reports = 0;
    bool ended = false;
    terminal.onExit = [&](std::optional<int32_t>) { ended = true; };
    // Off at first: nothing is reported and nothing stays in flight.
    terminal.start(shell(QStringLiteral("head -c 200000 /dev/zero | tr '\\0' x; sleep 0.3; head -c 3000000 /dev/zero | tr '\\0' y; sleep 0.5")));
    QVERIFY(waitForScreen(terminal, QStringLiteral("xxxx")));
    QCOMPARE(worst.load(), 0);
    QVERIFY(!backend.pipe().outputInFlight());
    // The script's 0.3 second pause lies between the two bursts, so reporting is switched on
    // before the large one arrives.
    terminal.setOnOutput([&] {
        ++reports;
        --pending;
    });
    QVERIFY(backend.reportsOutput());
    QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    QVERIFY(reports >= 1);
    // Each event must be answered by its report before the next is sent: pending goes to 1, back
    // to 0, then to 1 again, even over three million bytes.
    QCOMPARE(worst.load(), 1);
    // Switching it off again stops the reports.
    terminal.setOnOutput(nullptr);
    QVERIFY(!backend.reportsOutput());
}

void AgentTerminalTest::outputDuringAReportIsReportedAfterIt()
{
    auto terminal = std::make_unique<AgentTerminal>(TerminalEngine::ghostty);
    // No program is started in this test. Calling outputReceived directly stands in for arriving
    // output and makes the order exact.
    ProcessPipe &pipe = ghostty(*terminal).pipe();
    int sent = 0;
    auto original = pipe.onEvent;
    pipe.onEvent = [&, original](const ProcessPipe::Event &e) {
        // The comparison adds 1 for an output event and 0 for other kinds.
        sent += e.kind == ProcessPipe::Event::Kind::output;
        original(e);
    };
    int heard = 0;
    int sentWhileListening = 0;
    terminal->setOnOutput([&] {
        ++heard;
        // More output arrives while the owner listens: no second report
        // while this one is in flight, and one more once it is done.
        if (heard == 1) {
            pipe.outputReceived();
            sentWhileListening = sent;
        }
    });
    pipe.outputReceived();
    QTRY_COMPARE(heard, 2);
    // The first report saw sent at 1 even after the nested outputReceived. The second event came
    // only afterwards, which brings both sent and heard to 2.
    QCOMPARE(sentWhileListening, 1);
    QCOMPARE(sent, 2);
    QTRY_VERIFY(!pipe.outputInFlight());

    // An owner may release its terminal while it hears a report.
    AgentTerminal *released = nullptr;
    terminal->setOnOutput([&] {
        // The pointer has to be read before reset, which leaves terminal null. It only shows that
        // the report ran and is never dereferenced.
        released = terminal.get();
        terminal.reset();
    });
    pipe.outputReceived();
    QTRY_VERIFY(released);
    QVERIFY(!terminal);
}

void AgentTerminalTest::aHostDestroyingTheViewLeavesStopAndReleaseSafe()
{
    auto terminal = std::make_unique<AgentTerminal>(TerminalEngine::ghostty);
    QList<bool> running;
    terminal->onRunningChanged = [&](bool on) { running << on; };
    bool ended = false;
    terminal->onExit = [&](std::optional<int32_t>) { ended = true; };
    terminal->start(shell(QStringLiteral("while :; do sleep 0.05; done")));
    auto *host = new QWidget;
    terminal->view()->setParent(host);
    // Qt deletes children with their parent, so this destroys the view while the terminal still
    // exists.
    delete host;
    QVERIFY(!terminal->view());
    // The program runs on without its view until it is stopped.
    QVERIFY(terminal->isRunning());
    terminal->stop();
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
    QCOMPARE(running, (QList<bool>{true, false}));
    // Releases the terminal explicitly, after the program has ended and with the view long gone.
    terminal.reset();
}

void AgentTerminalTest::programsStartAt24By80AndHearResizes()
{
    AgentTerminal terminal(TerminalEngine::ghostty);
    // stty size prints rows before columns. The loop sleeps in short steps because the shell runs
    // a trap only after the current command returns.
    terminal.start(shell(QStringLiteral("stty size; trap 'stty size' WINCH; while :; do sleep 0.05; done")));
    QVERIFY(waitForScreen(terminal, QStringLiteral("24 80")));
    TerminalView *view = ghostty(terminal).surface();
    view->resize(view->sizeHint().isValid() ? 700 : 700, 300);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    const PtySize size = ghostty(terminal).session()->size();
    // Without a real change of size, the next wait could be satisfied by the "24 80" already on
    // the screen.
    QVERIFY(size.columns != 80 || size.rows != 24);
    QVERIFY(waitForScreen(terminal, QStringLiteral("%1 %2").arg(size.rows).arg(size.columns)));
    // The pipe may learn the new size later than the session, so this waits instead of comparing
    // once.
    QTRY_COMPARE(ghostty(terminal).pipe().size().columns, size.columns);
    bool ended = false;
    terminal.onExit = [&](std::optional<int32_t>) { ended = true; };
    terminal.stop();
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
}

void AgentTerminalTest::stopThenRestartReusesTheView()
{
    AgentTerminal terminal(TerminalEngine::ghostty);
    QWidget *view = terminal.view();
    int exits = 0;
    terminal.onExit = [&](std::optional<int32_t>) { ++exits; };
    // PtySize takes columns first, so this is 90 columns by 20 rows. It is set once, before the
    // first run, and the second run must still print "20 90".
    ghostty(terminal).session()->resize(PtySize{90, 20, 0, 0});
    terminal.start(shell(QStringLiteral("printf 'first run'; while :; do sleep 0.05; done")));
    QVERIFY(waitForScreen(terminal, QStringLiteral("first run")));
    const auto firstPid = terminal.processID();
    terminal.stop();
    QVERIFY(terminal.isRunning());  // until the engine reports the end
    // The restart has to wait for the exit, because start does nothing while a program is running.
    QTRY_COMPARE_WITH_TIMEOUT(exits, 1, 10000);
    terminal.start(shell(QStringLiteral("printf ' second:'; stty size; sleep 0.2")));
    QVERIFY(terminal.processID() != firstPid);
    QCOMPARE(terminal.view(), view);
    QVERIFY(waitForScreen(terminal, QStringLiteral("second:20 90")));
    // The first run's text must survive the restart, so the second program writes on the same
    // screen.
    QVERIFY(screen(terminal).contains(QStringLiteral("first run")));
    QTRY_COMPARE_WITH_TIMEOUT(exits, 2, 10000);
}

// The owner is asked first. A web or mail link it does not take goes to the desktop, while a
// declined file link goes nowhere and counts as not handled.
void AgentTerminalTest::linksGoToTheOwnerThenTheDesktop_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("ownerAnswer");  // -1: no owner handler
    QTest::addColumn<bool>("handled");
    QTest::addColumn<bool>("openedOnDesktop");
    QTest::newRow("owner takes https") << "https://example.com/x" << 1 << true << false;
    QTest::newRow("owner declines https") << "https://example.com/x" << 0 << true << true;
    QTest::newRow("no owner handler, https") << "https://example.com/x" << -1 << true << true;
    QTest::newRow("mailto") << "mailto:someone@example.com" << -1 << true << true;
    QTest::newRow("file declined") << "file:///etc/passwd" << 0 << false << false;
    QTest::newRow("owner takes file") << "file:///tmp/result.html" << 1 << true << false;
    QTest::newRow("not a url") << "not a link at all" << -1 << false << false;
}

void AgentTerminalTest::linksGoToTheOwnerThenTheDesktop()
{
    QFETCH(QString, link);
    QFETCH(int, ownerAnswer);
    QFETCH(bool, handled);
    QFETCH(bool, openedOnDesktop);
    UrlCatcher catcher;
    // The file scheme is caught too, so a file link wrongly passed on would be recorded and fail
    // the test instead of opening something.
    for (const char *scheme : {"http", "https", "mailto", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    AgentTerminal terminal(TerminalEngine::ghostty);
    QList<QUrl> offered;
    if (ownerAnswer >= 0)
        terminal.onOpenLink = [&](const QUrl &url) {
            offered << url;
            return ownerAnswer == 1;
        };
    QCOMPARE(ghostty(terminal).links().handle(link), handled);
    QCOMPARE(!catcher.opened.isEmpty(), openedOnDesktop);
    // value(0) gives an empty URL if nothing was offered, so the comparison fails cleanly instead
    // of reading past the end.
    if (ownerAnswer >= 0 && handled)
        QCOMPARE(offered.value(0), QUrl(link));
    // Gives the schemes back, so the next row or test does not start with this row's catcher.
    for (const char *scheme : {"http", "https", "mailto", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// Only the exact text "vtterm" selects the other engine. An empty, unset or differently cased
// value such as "VTTerm" falls back to ghostty.
void AgentTerminalTest::engineFollowsTheUserDefault_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("engine");
    QTest::newRow("ghostty") << QVariant(QStringLiteral("ghostty")) << int(TerminalEngine::ghostty);
    QTest::newRow("vtterm") << QVariant(QStringLiteral("vtterm")) << int(TerminalEngine::vtTerm);
    QTest::newRow("empty") << QVariant(QString()) << int(TerminalEngine::ghostty);
    QTest::newRow("other") << QVariant(QStringLiteral("VTTerm")) << int(TerminalEngine::ghostty);
    QTest::newRow("unset") << QVariant() << int(TerminalEngine::ghostty);
}

void AgentTerminalTest::engineFollowsTheUserDefault()
{
    QFETCH(QVariant, value);
    QFETCH(int, engine);
    Defaults &defaults = Defaults::standard();
    // An invalid QVariant stands for the unset row, so the key is removed instead of written.
    if (value.isValid())
        defaults.setValue(QStringLiteral("TerminalEngine"), value);
    else
        defaults.remove(QStringLiteral("TerminalEngine"));
    QCOMPARE(int(TerminalEngines::current()), engine);
    AgentTerminal terminal(TerminalEngines::current());
    QCOMPARE(int(terminal.engine), engine);
    // Leaves the default unset, so the value from this row does not reach a later one.
    defaults.remove(QStringLiteral("TerminalEngine"));
    QCOMPARE(TerminalEngines::fromRaw(QStringLiteral("vtterm")), std::optional(TerminalEngine::vtTerm));
    QCOMPARE(TerminalEngines::rawValue(TerminalEngine::ghostty), QStringLiteral("ghostty"));
}

// Return is a carriage return, 13, not a line feed. Down is the escape byte 27 followed by [ and
// B.
void AgentTerminalTest::keysHaveTheirBytes()
{
    QCOMPARE(AgentTerminal::bytes(AgentTerminal::Key::returnKey), (std::vector<uint8_t>{13}));
    QCOMPARE(AgentTerminal::bytes(AgentTerminal::Key::down), (std::vector<uint8_t>{27, '[', 'B'}));
}

// Supplies main with the application object that the views need. The moc file is included after it
// because classes with Q_OBJECT are defined in this source file, not in a header.
QTEST_MAIN(AgentTerminalTest)
#include "tst_agentterminal.moc"
