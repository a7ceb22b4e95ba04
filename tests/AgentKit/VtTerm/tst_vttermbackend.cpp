// The VT engine behind an AgentTerminal, offscreen, with real programs:
// start failures and exits reach the owner, the user's typing is classified
// before it reaches the program, links go to the owner first, the view
// recolours with the desktop's appearance, and the TerminalEngine default
// picks the engine.
#include "AgentKit/Terminal/AgentTerminal.h"
#include "AgentKit/Terminal/VtTerm/TerminalSurface.h"
#include "AgentKit/Terminal/VtTerm/VtTermBackend.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Terminal/TerminalSession.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lindric;

namespace {

// A fixed environment instead of the inherited one, so that command lookup, terminal type and
// locale are the same on every machine.
QStringList environment()
{
    return {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("TERM=xterm-256color"), QStringLiteral("LANG=C.UTF-8")};
}

// Runs the script through "sh -c", so a test can describe its program in one line. Relative paths
// in the script are resolved against the given directory.
LaunchPlan shellPlan(const QString &script, const QString &directory = QDir::tempPath())
{
    LaunchPlan plan;
    plan.executable = QStringLiteral("/bin/sh");
    plan.arguments = {QStringLiteral("-c"), script};
    plan.environment = environment();
    plan.directory = directory;
    return plan;
}

// Gives null when the terminal runs on another engine, so callers can check the result before
// using it.
TerminalSurface *surfaceOf(AgentTerminal &terminal)
{
    auto *backend = dynamic_cast<VtTermBackend *>(&terminal.backend());
    return backend ? backend->surface() : nullptr;
}

// Looks at one line of the current frame at a time, so text that wraps across two lines is not
// found. Callers poll it, as output arrives while events are processed.
bool shows(TerminalSurface *surface, const QString &needle)
{
    for (const auto &line : surface->frame().lines)
        if (line.text().contains(needle))
            return true;
    return false;
}

// Captures links the default handling would open in the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to be a slot: QDesktopServices calls it by the name "open" given to setUrlHandler.
    void open(const QUrl &url) { opened.append(url); }
};

// Starts from the application's current palette, so only the two roles that matter here differ
// from it.
QPalette paletteWithBase(const QColor &base, const QColor &text)
{
    QPalette p = QGuiApplication::palette();
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::Text, text);
    return p;
}

} // namespace

// Most tests start a short shell script in a real terminal, record the callbacks in local
// variables and wait with a time limit until these change. The callbacks arrive while events are
// processed, hence qWaitFor instead of immediate checks. Palette, link handlers and the
// TerminalEngine default are shared by the whole process, so the tests that change them put them
// back at the end.
class TestVtTermBackend : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startFailureIsReportedOnce();
    void agentTheShellCannotFindEndsThroughOnExit();
    void typedReturnSubmitsBeforeTheProgramHearsIt();
    void pasteIsClassifiedAsOneChunk_data();
    void pasteIsClassifiedAsOneChunk();
    void linksGoToTheOwnerFirst_data();
    void linksGoToTheOwnerFirst();
    void outputIsReportedWhileAsked();
    void aHostDestroyingTheViewEndsTheProgram();
    void appearanceChangeRecoloursARunningTerminal_data();
    void appearanceChangeRecoloursARunningTerminal();
    void engineFollowsTheDefault_data();
    void engineFollowsTheDefault();

private:
    QTemporaryDir m_dir;
};

void TestVtTermBackend::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Defaults::setStandardFile(m_dir.filePath(QStringLiteral("settings.conf")));
}

void TestVtTermBackend::startFailureIsReportedOnce()
{
    AgentTerminal terminal(TerminalEngine::vtTerm);
    QStringList failures;
    int exits = 0;
    terminal.onFailure = [&](const QString &message) { failures << message; };
    terminal.onExit = [&](std::optional<int32_t>) { ++exits; };
    LaunchPlan plan = shellPlan(QString());
    // The executable itself is missing, so no process ever starts and the outcome is a failure. In
    // the next test the shell does start, and the missing command shows up as an exit code.
    plan.executable = QStringLiteral("/nonexistent/agent");
    terminal.start(plan);
    QVERIFY(QTest::qWaitFor([&] { return !failures.isEmpty(); }, 5000));
    QVERIFY(!terminal.isRunning());
    // Gives a second report the chance to arrive before the count is compared with 1.
    QCoreApplication::processEvents();
    QCOMPARE(failures.size(), 1);
    QVERIFY(!failures.first().isEmpty());
    QCOMPARE(exits, 0);
    QCOMPARE(terminal.processID(), std::nullopt);
}

void TestVtTermBackend::agentTheShellCannotFindEndsThroughOnExit()
{
    AgentTerminal terminal(TerminalEngine::vtTerm);
    // The outer optional tells whether onExit ran at all, the inner one is the code it passed,
    // which may itself be absent.
    std::optional<std::optional<int32_t>> exit;
    bool failed = false;
    terminal.onExit = [&](std::optional<int32_t> code) { exit = code; };
    terminal.onFailure = [&](const QString &) { failed = true; };
    terminal.start(shellPlan(QStringLiteral("no-such-agent-program-here")));
    QVERIFY(terminal.isRunning());
    QVERIFY(terminal.processID().has_value());
    QVERIFY(QTest::qWaitFor([&] { return exit.has_value(); }, 10000));
    // 127 is the status a POSIX shell returns for a command it cannot find. The shell did run, so
    // this counts as an exit and onFailure stays silent.
    QCOMPARE(*exit, std::optional<int32_t>(127));
    QVERIFY(!failed);
    QVERIFY(!terminal.isRunning());
    QCOMPARE(terminal.pendingOutputBytes(), 0);
}

void TestVtTermBackend::typedReturnSubmitsBeforeTheProgramHearsIt()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("line"));
    AgentTerminal terminal(TerminalEngine::vtTerm);
    int submits = 0;
    // Starts as true so that only a call of onSubmit that finds no file can turn it false.
    bool programHadItAtSubmit = true;
    std::optional<std::optional<int32_t>> exit;
    terminal.onSubmit = [&] {
        ++submits;
        programHadItAtSubmit = QFile::exists(file);
    };
    terminal.onExit = [&](std::optional<int32_t> code) { exit = code; };
    // The script creates "line" only after read has returned, that is, after the return key
    // reached the program. The relative name lands in dir, the same path that "file" holds. The
    // word "ready" tells the test that the shell is running.
    terminal.start(shellPlan(QStringLiteral("printf ready; read l; printf '%s' \"$l\" > line"), dir.path()));
    TerminalSurface *surface = surfaceOf(terminal);
    QVERIFY(surface);
    surface->show();
    QVERIFY(QTest::qWaitForWindowExposed(surface));
    QVERIFY(QTest::qWaitFor([&] { return shows(surface, QStringLiteral("ready")); }, 5000));
    surface->setFocus();
    QTest::keyClicks(surface, QStringLiteral("word"));
    // Text without a return must mark the prompt as unsent and leave the submit count at 0.
    QVERIFY(QTest::qWaitFor([&] { return terminal.hasUnsentInput; }, 5000));
    QCOMPARE(submits, 0);
    QTest::keyClick(surface, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return exit.has_value(); }, 10000));
    QCOMPARE(submits, 1);
    // The file did not exist when onSubmit ran, so the owner heard of the return before the
    // program had acted on it.
    QVERIFY(!programHadItAtSubmit);
    QVERIFY(!terminal.hasUnsentInput);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("word"));

    // The owner's own submit is not the user's typing.
    terminal.start(shellPlan(QStringLiteral("read l")));
    terminal.submit(QStringLiteral("x"));
    // Still holds the exit of the first run; without the reset the wait below would return at
    // once.
    exit.reset();
    QVERIFY(QTest::qWaitFor([&] { return exit.has_value(); }, 10000));
    QCOMPARE(submits, 1);
}

void TestVtTermBackend::pasteIsClassifiedAsOneChunk_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("submits");
    QTest::addColumn<bool>("unsent");
    QTest::newRow("one line") << QStringLiteral("hello there") << 0 << true;
    // Two line breaks still make one submit, because the paste is judged as a whole. The text
    // after the last break is not left behind as unsent input.
    QTest::newRow("several lines") << QStringLiteral("one\ntwo\nthree") << 1 << false;
}

void TestVtTermBackend::pasteIsClassifiedAsOneChunk()
{
    QFETCH(QString, text);
    QFETCH(int, submits);
    QFETCH(bool, unsent);
    AgentTerminal terminal(TerminalEngine::vtTerm);
    int submitted = 0;
    terminal.onSubmit = [&] { ++submitted; };
    // The sequence ESC[?2004h turns on bracketed paste. It is printed before "ready", so the mode
    // is set once that word shows. The doubled backslash leaves the octal escape for the shell's
    // printf to decode, and cat keeps the program reading.
    terminal.start(shellPlan(QStringLiteral("printf '\\033[?2004hready'; cat > /dev/null")));
    TerminalSurface *surface = surfaceOf(terminal);
    surface->show();
    QVERIFY(QTest::qWaitForWindowExposed(surface));
    QVERIFY(QTest::qWaitFor([&] { return shows(surface, QStringLiteral("ready")); }, 5000));
    QGuiApplication::clipboard()->setText(text);
    surface->pasteClipboard();
    // Both conditions are needed: for several lines the unsent flag already has its expected value
    // before the paste, and only the submit count shows that it was handled.
    QVERIFY(QTest::qWaitFor([&] { return terminal.hasUnsentInput == unsent && submitted == submits; }, 5000));
    // Lets a surplus submit arrive, so the comparison below would notice it.
    QCoreApplication::processEvents();
    QCOMPARE(submitted, submits);
    terminal.stop();
}

void TestVtTermBackend::linksGoToTheOwnerFirst_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("owner");  // 0 no handler, 1 handles it, 2 declines
    QTest::addColumn<bool>("handled");
    QTest::addColumn<bool>("openedByDefault");
    QTest::newRow("owner handles") << QStringLiteral("https://example.test/") << 1 << true << false;
    QTest::newRow("owner declines, web link opens") << QStringLiteral("https://example.test/") << 2 << true << true;
    QTest::newRow("no owner handler, web link opens") << QStringLiteral("https://example.test/") << 0 << true << true;
    // Only the web link falls through to the desktop. A file link that no owner takes is neither
    // opened nor reported as handled.
    QTest::newRow("no owner handler, file link stays") << QStringLiteral("file:///etc/passwd") << 0 << false << false;
    QTest::newRow("owner declines, file link stays") << QStringLiteral("file:///etc/passwd") << 2 << false << false;
}

void TestVtTermBackend::linksGoToTheOwnerFirst()
{
    QFETCH(QString, url);
    QFETCH(int, owner);
    QFETCH(bool, handled);
    QFETCH(bool, openedByDefault);
    UrlCatcher catcher;
    // Both schemes are diverted to the catcher, so no browser or file viewer starts, and an
    // unexpected opening of the file link would be counted.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    AgentTerminal terminal(TerminalEngine::vtTerm);
    QList<QUrl> offered;
    // For 0 the callback stays unset, which is a different case from a callback that returns
    // false.
    if (owner)
        terminal.onOpenLink = [&](const QUrl &u) {
            offered << u;
            return owner == 1;
        };
    TerminalSurface *surface = surfaceOf(terminal);
    // Calls the surface's link hook directly, so neither a running program nor a mouse click is
    // needed.
    QCOMPARE(surface->onOpenLink(QUrl(url)), handled);
    QCOMPARE(offered.size(), owner ? 1 : 0);
    QCOMPARE(catcher.opened.size(), openedByDefault ? 1 : 0);
    // The handlers are global and point at the local catcher, so they are removed before it goes
    // out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestVtTermBackend::aHostDestroyingTheViewEndsTheProgram()
{
    auto terminal = std::make_unique<AgentTerminal>(TerminalEngine::vtTerm);
    QList<bool> running;
    terminal->onRunningChanged = [&](bool on) { running << on; };
    std::optional<std::optional<int32_t>> exit;
    terminal->onExit = [&](std::optional<int32_t> code) { exit = code; };
    terminal->start(shellPlan(QStringLiteral("while :; do sleep 0.05; done")));
    QVERIFY(terminal->processID().has_value());
    auto *host = new QWidget;
    terminal->view()->setParent(host);
    // Deleting a widget deletes its children, so the terminal's view disappears without the
    // terminal having asked for it. view() must then be null, and the program, an endless loop,
    // must be ended.
    delete host;
    QVERIFY(!terminal->view());
    QVERIFY(QTest::qWaitFor([&] { return exit.has_value(); }, 5000));
    // One change to running and one back; a second "false" would mean that the end was announced
    // twice.
    QCOMPARE(running, (QList<bool>{true, false}));
    QCOMPARE(terminal->processID(), std::nullopt);
    // With view and program gone, stop, type and destruction must all still be harmless.
    terminal->stop();
    terminal->type(QStringLiteral("ignored"));
    terminal.reset();
}

void TestVtTermBackend::outputIsReportedWhileAsked()
{
    AgentTerminal terminal(TerminalEngine::vtTerm);
    int outputs = 0;
    terminal.setOnOutput([&] { ++outputs; });
    std::optional<std::optional<int32_t>> exit;
    terminal.onExit = [&](std::optional<int32_t> code) { exit = code; };
    terminal.start(shellPlan(QStringLiteral("printf hello")));
    QVERIFY(QTest::qWaitFor([&] { return exit.has_value(); }, 10000));
    // How the output is split into chunks is not fixed, so only a non-zero count can be required.
    QVERIFY(outputs > 0);
    QCOMPARE(terminal.pendingOutputBytes(), 0);
    // An empty function ends the reporting. The second run prints as well, but the counter, set
    // back to 0, must stay there.
    terminal.setOnOutput({});
    outputs = 0;
    exit.reset();
    terminal.start(shellPlan(QStringLiteral("printf again")));
    QVERIFY(QTest::qWaitFor([&] { return exit.has_value(); }, 10000));
    QCOMPARE(outputs, 0);
}

void TestVtTermBackend::appearanceChangeRecoloursARunningTerminal_data()
{
    // The palette change has to reach the surface both as a child of another widget and as a
    // top-level window.
    QTest::addColumn<bool>("embedded");
    QTest::newRow("in a window") << true;
    QTest::newRow("a window of its own") << false;
}

void TestVtTermBackend::appearanceChangeRecoloursARunningTerminal()
{
    QFETCH(bool, embedded);
    const QPalette original = QGuiApplication::palette();
    // Set before the terminal exists, so the starting colours are known and do not depend on the
    // desktop.
    QApplication::setPalette(paletteWithBase(QColor(QRgb(0xFFFFFF)), QColor(QRgb(0x000000))));
    AgentTerminal terminal(TerminalEngine::vtTerm);
    terminal.start(shellPlan(QStringLiteral("cat")));
    TerminalSurface *surface = surfaceOf(terminal);
    QWidget host;
    if (embedded) {
        surface->setParent(&host);
        host.show();
    } else {
        surface->show();
    }
    QCOMPARE(surface->look().background, QColor(QRgb(0xFFFFFF)));
    QCOMPARE(surface->look().foreground, QColor(QRgb(0x000000)));
    QCOMPARE(surface->look().palette[1], QColor(QRgb(0xFF3B30)));
    QCOMPARE(surface->look().palette[13], QColor(QRgb(0xFF2D55)));
    QCOMPARE(surface->look().fontSize, 12.0f);
    QVERIFY(surface->look().optionAsAlt);

    QApplication::setPalette(paletteWithBase(QColor(QRgb(0x1E1E1E)), QColor(QRgb(0xEEEEEE))));
    // The background is awaited and the rest follows from the same change: the foreground becomes
    // EEEEEE and palette index 1 goes from FF3B30 to FF453A, so the indexed colours are replaced
    // too.
    QVERIFY(QTest::qWaitFor([&] { return surface->look().background == QColor(QRgb(0x1E1E1E)); }, 5000));
    QCOMPARE(surface->look().foreground, QColor(QRgb(0xEEEEEE)));
    QCOMPARE(surface->look().palette[1], QColor(QRgb(0xFF453A)));
    QCOMPARE(terminal.backgroundColor(), QColor(QRgb(0x1E1E1E)));
    terminal.stop();
    QApplication::setPalette(original);
    // The host is declared after the terminal and so is destroyed first; a surface still parented
    // to it would be deleted along with it.
    if (embedded)
        surface->setParent(nullptr);  // the backend owns it
}

void TestVtTermBackend::engineFollowsTheDefault_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("vt");
    QTest::newRow("vtterm") << QVariant(QStringLiteral("vtterm")) << true;
    QTest::newRow("ghostty") << QVariant(QStringLiteral("ghostty")) << false;
    // An empty value and no value at all both select the other engine; only "vtterm" selects this
    // one.
    QTest::newRow("empty") << QVariant(QString()) << false;
    QTest::newRow("unset") << QVariant() << false;
}

void TestVtTermBackend::engineFollowsTheDefault()
{
    QFETCH(QVariant, value);
    QFETCH(bool, vt);
    // An invalid QVariant stands for "unset", so the key is removed; storing it as a value would
    // be a different case.
    if (value.isValid())
        Defaults::standard().setValue(QStringLiteral("TerminalEngine"), value);
    else
        Defaults::standard().remove(QStringLiteral("TerminalEngine"));
    // The engine is asked for after the default has been written, since the terminal keeps the one
    // it was made with.
    AgentTerminal terminal(TerminalEngines::current());
    QCOMPARE(terminal.engine == TerminalEngine::vtTerm, vt);
    QCOMPARE(dynamic_cast<VtTermBackend *>(&terminal.backend()) != nullptr, vt);
    if (vt) {
        QCOMPARE(terminal.view(), static_cast<QWidget *>(surfaceOf(terminal)));
        QCOMPARE(terminal.view()->size(), QSize(480, 640));
        // themeColors is static and has no terminal to ask, so it must follow the same default,
        // which is still "vtterm" here.
        QCOMPARE(AgentTerminal::themeColors().background, VtTermBackend::systemTextBackground());
    }
    Defaults::standard().remove(QStringLiteral("TerminalEngine"));
}

QTEST_MAIN(TestVtTermBackend)
#include "tst_vttermbackend.moc"
