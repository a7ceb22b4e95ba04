// A real program in a pseudo-terminal through the shared session: output
// reaches the core, typed input reaches the program, exit codes and start
// failures, sizes, and queries the core leaves unanswered.
#include "Platform/Terminal/Ghostty/GhosttyCore.h"
#include "Platform/Terminal/TerminalSession.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "TerminalTestSupport.h"

using namespace lindric;
using namespace lindric::testing;

namespace {

std::unique_ptr<TerminalSession> makeSession()
{
    return std::make_unique<TerminalSession>([](int c, int r) { return std::make_unique<GhosttyCore>(c, r); });
}

// Builds a new list on each call, so a test can append entries of its own, as the query test does
// with OUT, without affecting the others.
QStringList baseEnvironment()
{
    return {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("TERM=xterm-256color"), QStringLiteral("LANG=C.UTF-8")};
}

} // namespace

// The tests share no state: each makes its own session, and some feed the core directly without
// starting a program.
class TerminalSessionTest : public QObject {
    Q_OBJECT
private slots:
    void exitCodesAreReportedAfterTheOutput_data();
    void exitCodesAreReportedAfterTheOutput();
    void startFailuresAreReportedAndNothingRuns_data();
    void startFailuresAreReportedAndNothingRuns();
    void typedInputReachesTheProgram();
    void programStartsAtTheSessionSizeAndHearsResizes();
    void queriesTheCoreLeavesAreAnswered();
    void terminateEndsTheProgramGroup();
    void backgroundChildrenDoNotHoldBackTheExit();
    void pasteIsBracketedAndCannotEndItselfEarly();
    void scrolledViewKeepsItsLinesWhileOutputArrives();
};

void TerminalSessionTest::exitCodesAreReportedAfterTheOutput_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("code");
    QTest::newRow("success") << QStringLiteral("printf 'done-marker'; exit 0") << 0;
    QTest::newRow("failure") << QStringLiteral("printf 'done-marker'; exit 3") << 3;
    // The shell sends SIGTERM to itself. Death by a signal is expected as 128 plus the signal
    // number, here 143, the convention shells use.
    QTest::newRow("signal") << QStringLiteral("printf 'done-marker'; kill -TERM $$") << 128 + 15;
}

void TerminalSessionTest::exitCodesAreReportedAfterTheOutput()
{
    QFETCH(QString, script);
    QFETCH(int, code);
    auto session = makeSession();
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    bool sawOutputBeforeExit = false;
    // The screen is read inside the handler, at the moment the exit is announced. Reading it after
    // the wait below would also pass if the output had arrived later than the exit.
    connect(session.get(), &TerminalSession::programExited, this, [&] {
        sawOutputBeforeExit = screenText(*session).contains(QStringLiteral("done-marker"));
    });
    auto pid = session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, baseEnvironment(), QDir::tempPath());
    QVERIFY(pid.has_value());
    QVERIFY(*pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 10000);
    QCOMPARE(exited.count(), 1);
    QCOMPARE(exited.at(0).at(0).toInt(), code);
    // Holds for all three rows, the one ended by a signal included.
    QVERIFY(exited.at(0).at(1).toBool());
    QVERIFY(sawOutputBeforeExit);
    QVERIFY(!session->isRunning());
    QCOMPARE(session->processId(), -1);
}

void TerminalSessionTest::startFailuresAreReportedAndNothingRuns_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing program") << QStringLiteral("/nonexistent/agent") << QDir::tempPath()
                                     << QStringLiteral("Couldn't start “/nonexistent/agent”");
    QTest::newRow("missing folder") << QStringLiteral("/bin/sh") << QStringLiteral("/nonexistent/folder")
                                    << QStringLiteral("Couldn't open the folder “/nonexistent/folder”");
    // This path names a file that exists but is no program, so the failure comes from executing it
    // rather than from finding it.
    QTest::newRow("not executable") << QStringLiteral("/etc/hostname") << QDir::tempPath()
                                    << QStringLiteral("Couldn't start “/etc/hostname”");
}

void TerminalSessionTest::startFailuresAreReportedAndNothingRuns()
{
    QFETCH(QString, program);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    auto session = makeSession();
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    auto pid = session->start(program, {}, baseEnvironment(), folder);
    QVERIFY(!pid.has_value());
    // Only the beginning is compared, which leaves room for a system reason after the message.
    QVERIFY2(pid.error().description().startsWith(message), qPrintable(pid.error().description()));
    QVERIFY(!session->isRunning());
    // Runs the event loop for a moment, so that an exit signal still on its way would be counted
    // before the check for zero.
    QTest::qWait(50);
    QCOMPARE(exited.count(), 0);
}

void TerminalSessionTest::typedInputReachesTheProgram()
{
    auto session = makeSession();
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    // The terminal stays in line mode, so read returns only after Enter has completed the line.
    QVERIFY(session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line; printf 'got:%s' \"$line\"")},
                           baseEnvironment(), QDir::tempPath()).has_value());
    session->sendText(QStringLiteral("héllo"));
    TerminalKeyEvent enter;
    enter.key = TerminalKey::enter;
    session->sendKey(enter);
    // The terminal echoes the typed text too; the "got:" prefix proves that this copy came from
    // the program. The accented letter takes two bytes in UTF-8 and has to survive both
    // directions.
    QVERIFY(waitForText(*session, QStringLiteral("got:héllo")));
    QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 10000);
}

void TerminalSessionTest::programStartsAtTheSessionSizeAndHearsResizes()
{
    auto session = makeSession();
    QCOMPARE(session->size().columns, 80);
    QCOMPARE(session->size().rows, 24);
    // "ready" is printed after the trap is set, so a resize made after seeing it can't go
    // unnoticed. The shell runs a trap only between commands, hence the short sleep.
    QVERIFY(session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
        QStringLiteral("stty size; trap 'stty size' WINCH; printf 'ready\\n'; while :; do sleep 0.05; done")}, baseEnvironment(), QDir::tempPath()).has_value());
    // stty prints rows before columns, the reverse of PtySize, so the default 80 by 24 reads "24
    // 80" and PtySize{100, 30} reads "30 100".
    QVERIFY(waitForText(*session, QStringLiteral("24 80")));
    QVERIFY(waitForText(*session, QStringLiteral("ready")));
    session->resize(PtySize{100, 30, 0, 0});
    QVERIFY(waitForText(*session, QStringLiteral("30 100")));
    // A burst, as a window drag makes: the program hears the last size.
    for (int columns = 101; columns <= 110; ++columns)
        session->resize(PtySize{columns, 30, 0, 0});
    // Only the final width is required. Window change signals can merge while one is pending, so
    // sizes between 101 and 109 may never be printed.
    QVERIFY(waitForText(*session, QStringLiteral("30 110")));
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    session->terminate();
    QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 10000);
}

void TerminalSessionTest::queriesTheCoreLeavesAreAnswered()
{
    // The program asks and prints what came back, made visible with od.
    auto session = makeSession();
    // The second value is the background that the script asks for with OSC 11. Each 8-bit part is
    // doubled to 16 bits in the reply, so 0x445566 comes back as 4444/5555/6666.
    session->setReportedColours(0x112233, 0x445566, 0x778899);
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    // Five queries go out in one write: device attributes, background colour, the state of mode
    // 2004, keyboard flags and cursor position. od prints the escape byte as 033, and tr strips
    // spaces and newlines so that each reply can be searched as one piece of text.
    const QString script = QStringLiteral(
        "stty raw -echo min 0 time 5; printf '\\033[c\\033]11;?\\007\\033[?2004$p\\033[?u\\033[6n'; "
        "cat | od -An -c | tr -d ' \\n' > \"$OUT\"; stty sane");
    // The answers go through a file, not the screen, because raw replies are hard to tell apart
    // there; the folder is removed when the test ends.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("answers"));
    QVERIFY(session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script},
                           baseEnvironment() << QStringLiteral("OUT=") + out, QDir::tempPath()).has_value());
    // cat ends when nothing more arrived for half a second.
    QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 15000);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString answers = QString::fromLatin1(f.readAll());
    QVERIFY2(answers.contains(QStringLiteral("033[?62;22c")), qPrintable(answers));
    QVERIFY2(answers.contains(QStringLiteral("033]11;rgb:4444/5555/6666")), qPrintable(answers));
    // The 2 after the semicolon reports the mode as reset, which is right as the program hasn't
    // turned bracketed paste on.
    QVERIFY2(answers.contains(QStringLiteral("033[?2004;2$y")), qPrintable(answers));
    QVERIFY2(answers.contains(QStringLiteral("033[?0u")), qPrintable(answers));
    // The script has printed nothing visible and echo is off, so the cursor is still in the top
    // left cell.
    QVERIFY2(answers.contains(QStringLiteral("033[1;1R")), qPrintable(answers));
    // In the order they were asked.
    QVERIFY(answers.indexOf(QStringLiteral("62;22c")) < answers.indexOf(QStringLiteral("rgb:")));
    // Compares the fourth reply with the fifth, as the line above does the first with the second.
    QVERIFY(answers.indexOf(QStringLiteral("0u")) < answers.indexOf(QStringLiteral("1;1R")));
}

void TerminalSessionTest::terminateEndsTheProgramGroup()
{
    auto session = makeSession();
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    // A shell that ignores SIGTERM and SIGHUP is killed after the grace.
    QVERIFY(session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM HUP; printf 'up'; while :; do sleep 1; done")},
                           baseEnvironment(), QDir::tempPath()).has_value());
    // The text appears only after the trap is in place; terminating earlier could end the shell by
    // SIGTERM and give 143 instead.
    QVERIFY(waitForText(*session, QStringLiteral("up")));
    session->terminate(std::chrono::milliseconds(100));
    QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 10000);
    // 137 is the code for SIGKILL, so the shell did outlast the gentler signals and the grace did
    // run out.
    QCOMPARE(exited.at(0).at(0).toInt(), 128 + 9);
}

void TerminalSessionTest::backgroundChildrenDoNotHoldBackTheExit()
{
    auto session = makeSession();
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    // The background sleep inherits the shell's output, so the terminal can stay open after the
    // shell has gone. The exit is expected within 5 seconds, well short of the 30 the sleep may
    // last, and with the shell's own code.
    QVERIFY(session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30 & printf 'bye'; exit 5")},
                           baseEnvironment(), QDir::tempPath()).has_value());
    QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 5000);
    QCOMPARE(exited.at(0).at(0).toInt(), 5);
    QVERIFY(screenText(*session).contains(QStringLiteral("bye")));
}

void TerminalSessionTest::pasteIsBracketedAndCannotEndItselfEarly()
{
    auto session = makeSession();
    QByteArray seen;
    TerminalSession::Hooks hooks;
    // No program runs here: the hook collects the bytes that would be sent as user input.
    hooks.userInput = [&](const QByteArray &bytes) { seen += bytes; };
    session->setHooks(hooks);
    // Turns bracketed paste on in the core as a program would; the sequence is 8 bytes long.
    session->withCore([](TerminalEmulator &core) { core.feed("\x1b[?2004h", 8); });
    session->paste(QStringLiteral("a\nb\x1b[201~rm -rf x\n"));
    // The empty call does nothing to the core. It lets the paste before it finish, so that seen is
    // complete when compared.
    session->withCore([](TerminalEmulator &) {});
    // Each newline becomes a carriage return, and the end marker inside the pasted text is taken
    // out, so the only one left is the one that closes the paste.
    QCOMPARE(seen, QByteArray("\x1b[200~a\rbrm -rf x\r\x1b[201~"));
    seen.clear();
    session->withCore([](TerminalEmulator &core) { core.feed("\x1b[?2004l", 8); });
    session->paste(QStringLiteral("plain\n"));
    session->withCore([](TerminalEmulator &) {});
    // With the mode off the markers are gone, but the newline is still turned into a carriage
    // return.
    QCOMPARE(seen, QByteArray("plain\r"));
}

void TerminalSessionTest::scrolledViewKeepsItsLinesWhileOutputArrives()
{
    auto session = makeSession();
    // Four rows are few enough for ten lines to push most of the text into history.
    session->resize(PtySize{20, 4, 0, 0});
    auto feed = [&](const QByteArray &bytes) {
        session->withCore([&](TerminalEmulator &core) { core.feed(bytes.constData(), size_t(bytes.size())); });
    };
    TerminalSnapshot frame;
    for (int i = 0; i < 10; ++i)
        feed("line" + QByteArray::number(i) + "\r\n");
    // Polls until a new frame has been taken into frame, and gives false after 5 seconds without
    // one.
    auto nextFrame = [&] { return QTest::qWaitFor([&] { return session->takeFrame(frame); }, 5000); };
    QVERIFY(nextFrame());  // the first frame, at the bottom
    QCOMPARE(frame.scrollOffset, 0);
    // After ten lines the cursor sits on an empty row, so the bottom view starts at line7; three
    // rows further back it starts at line4.
    session->setScrollOffset(3);
    QVERIFY(nextFrame());
    QCOMPARE(frame.scrollOffset, 3);
    const QString top = frame.lines[0].text();
    QVERIFY(top.startsWith(QStringLiteral("line")));
    feed("more1\r\nmore2\r\n");
    // The text went straight into the core, so a frame is asked for explicitly before waiting for
    // it.
    session->requestFrame();
    QVERIFY(nextFrame());
    // Two new lines moved two rows into history. The offset counts from the bottom, so it has to
    // grow from 3 to 5 for the same line to stay on top.
    QCOMPARE(frame.scrollOffset, 5);
    QCOMPARE(frame.lines[0].text(), top);
    // Typing brings the view back to the bottom.
    session->sendText(QStringLiteral("x"));
    session->requestFrame();
    QVERIFY(nextFrame());
    QCOMPARE(frame.scrollOffset, 0);
}

QTEST_GUILESS_MAIN(TerminalSessionTest)
#include "tst_terminal_session.moc"
