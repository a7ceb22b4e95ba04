// The libvterm core behind the shared session, with a real program in a
// pseudo-terminal: output lands in cells, queries get exactly one answer in
// the order asked, sizes reach the program, and the user's typing arrives as
// one chunk per action.
#include "Platform/Terminal/Ghostty/GhosttyCore.h"
#include "Platform/Terminal/TerminalSession.h"
#include "Platform/Terminal/VTerm/VTermEmulator.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include "TerminalTestSupport.h"

using namespace lindric;
using namespace lindric::testing;

namespace {

// The session takes a factory and makes its own core through it, so the same test body can run
// over libvterm or, when asked, over libghostty. Both lambdas name the base pointer as their
// return type and so have the same signature.
std::unique_ptr<TerminalSession> makeSession(bool ghostty = false)
{
    if (ghostty)
        return std::make_unique<TerminalSession>(
            [](int c, int r) -> std::unique_ptr<TerminalEmulator> { return std::make_unique<GhosttyCore>(c, r); });
    return std::make_unique<TerminalSession>(
        [](int c, int r) -> std::unique_ptr<TerminalEmulator> { return std::make_unique<VTermEmulator>(c, r); });
}

// The fixed system directories come first, and the caller's own PATH follows so that env can still
// find a python3 installed elsewhere. TERM and LANG are set here so that results don't depend on
// the machine's terminal or locale.
QStringList environment()
{
    return {QStringLiteral("PATH=/usr/bin:/bin:") + qEnvironmentVariable("PATH"),
            QStringLiteral("TERM=xterm-256color"), QStringLiteral("LANG=C.UTF-8")};
}

} // namespace

class TestVTermSession : public QObject {
    Q_OBJECT

private slots:
    void colouredAndWideOutputLandsInCells();
    void queriesAreAnsweredOnceInOrder();
    void programHearsTheSizeAndResizes();
    void typingAndPastingArriveAsOneChunkEach();
    void startUpProbesLeaveNoTrace_data();
    void startUpProbesLeaveNoTrace();
};

void TestVTermSession::colouredAndWideOutputLandsInCells()
{
    auto session = makeSession();
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    // The octal escapes are the bytes e4 b8 ad, one UTF-8 character that takes two columns. The
    // row therefore holds r, e, d, a blank, the wide character in cells 4 and 5, and x in cell 6.
    QVERIFY(session->start(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("printf '\\033[31mred\\033[m \\344\\270\\255x'")},
                           environment(), QDir::tempPath()));
    QVERIFY(exited.wait(10000));
    // The exit and the text are waited for separately, because the end of the program doesn't
    // prove that its last output has already reached the cells.
    QVERIFY(waitForText(*session, QString::fromUtf8("red \xe4\xb8\xadx")));
    session->withCore([](TerminalEmulator &core) {
        TerminalRow row;
        // Line numbers begin with the scrollback, so this index is the top row of the screen.
        core.line(core.scrollbackLines(), row);
        // SGR 31 must be kept as palette entry 1, and SGR 0 must return the blank after "red" to
        // the default foreground, not to a fixed colour.
        QCOMPARE(row.cells[0].foreground, TerminalColor::fromPalette(1));
        QCOMPARE(row.cells[3].foreground, TerminalColor::foreground());
        QCOMPARE(int(row.cells[4].width), 2);
        // The second half of a wide character is a cell of its own with width 0. Code that walks
        // the row must step over it, which is why x is in cell 6 and not 5.
        QCOMPARE(int(row.cells[5].width), 0);
        QCOMPARE(row.cells[6].codepoint, U'x');
    });
}

// Raw mode hands the answers to the script byte by byte without echoing them. The script stops at
// the first R, the last byte of the cursor report, which works because that query is sent last. An
// answer that came after the report would be missing from the hex.
void TestVTermSession::queriesAreAnsweredOnceInOrder()
{
    // The program asks for the background colour, the device attributes
    // and the cursor position, and shows everything it got back up to the
    // cursor report, in hex.
    const QString script = QStringLiteral(
        "import os, tty\n"
        "tty.setraw(0)\n"
        "os.write(1, b'\\x1b]11;?\\x1b\\\\\\x1b[c\\x1b[6n')\n"
        "buf = b''\n"
        "while not buf.endswith(b'R'):\n"
        "    buf += os.read(0, 1)\n"
        "os.write(1, b'\\r\\nanswers:' + buf.hex().encode() + b'\\r\\n')\n");
    auto session = makeSession();
    // The second colour is the background. Each of its bytes is doubled in the reply, so 0x0A0F24
    // is reported as 0a0a/0f0f/2424.
    session->setReportedColours(0xCDD5F5, 0x0A0F24, 0xE8EDFF);
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    QVERIFY(session->start(QStringLiteral("/usr/bin/env"), {QStringLiteral("python3"), QStringLiteral("-c"), script},
                           environment(), QDir::tempPath()));
    QVERIFY(exited.wait(10000));
    QVERIFY(waitForText(*session, QStringLiteral("answers:")));
    const QString text = screenText(*session);
    // The hex may wrap over several rows.
    QString hex;
    // Starts after the 8 characters of "answers:" and joins the rows again. The first character
    // that is neither a newline nor a letter or digit ends the hex.
    for (const QChar c : text.mid(text.indexOf(QStringLiteral("answers:")) + 8)) {
        if (c == QLatin1Char('\n'))
            continue;
        if (!c.isLetterOrNumber())
            break;
        hex += c;
    }
    const QByteArray answers = QByteArray::fromHex(hex.toLatin1());
    const qsizetype osc = answers.indexOf("\x1b]11;rgb:0a0a/0f0f/2424");
    const qsizetype da1 = answers.indexOf("\x1b[?");
    // The queries print nothing, so the cursor must still be at row 1, column 1 when it is
    // reported.
    const qsizetype cpr = answers.indexOf("\x1b[1;1R");
    // Position 0 also proves that nothing was sent to the program ahead of the colour answer.
    QVERIFY2(osc == 0, answers.toHex().constData());
    QVERIFY2(da1 > osc && cpr > da1, answers.toHex().constData());
    // Counting this byte works because c ends a device-attributes answer and occurs in neither the
    // colour reply nor the cursor report.
    QCOMPARE(answers.count("c"), 1);  // one device-attributes answer, not two
}

// stty prints rows before columns, while PtySize is given columns first: 100, 30 must show up as
// "30 100". The "24 80" comes from a session that was never given a size.
void TestVTermSession::programHearsTheSizeAndResizes()
{
    auto session = makeSession();
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    QVERIFY(session->start(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("stty size; read x; stty size")}, environment(),
                           QDir::tempPath()));
    QVERIFY(waitForText(*session, QStringLiteral("24 80")));
    // The shell is blocked in read here. The resize has to come before the Enter, or the second
    // stty could still report the old size.
    session->resize(PtySize{100, 30, 0, 0});
    session->write("\r");
    QVERIFY(exited.wait(10000));
    QVERIFY(waitForText(*session, QStringLiteral("30 100")));
    // The earlier output is still there after the resize.
    QVERIFY(screenText(*session).contains(QStringLiteral("24 80")));
}

void TestVTermSession::typingAndPastingArriveAsOneChunkEach()
{
    auto session = makeSession();
    std::mutex mutex;
    QList<QByteArray> chunks;
    TerminalSession::Hooks hooks;
    // The hook and the test reach the list only under the mutex, so the hook may run on another
    // thread than the test.
    hooks.userInput = [&](const QByteArray &bytes) {
        std::lock_guard lock(mutex);
        chunks.append(bytes);
    };
    session->setHooks(hooks);
    QVERIFY(session->start(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("printf '\\033[?2004hready'; cat >/dev/null")},
                           environment(), QDir::tempPath()));
    // The program switches bracketed paste on just before it prints "ready", so once the text
    // shows, the mode is in force for the paste below.
    QVERIFY(waitForText(*session, QStringLiteral("ready")));
    TerminalKeyEvent key;
    key.key = TerminalKey::c;
    key.mods = TerminalMod::control;
    key.text = QStringLiteral("\x03");
    key.unshifted = U'c';
    session->sendKey(key);
    session->paste(QStringLiteral("one\ntwo"));
    // The lock is taken anew for each poll and released in between, so the hook can append while
    // the test waits.
    QVERIFY(QTest::qWaitFor([&] { std::lock_guard lock(mutex); return chunks.size() >= 2; }, 10000));
    std::lock_guard lock(mutex);
    QCOMPARE(chunks.size(), 2);
    QCOMPARE(chunks[0], QByteArray("\x03"));
    // The paste is one chunk with its start and end markers included, and its newline is sent as
    // the carriage return that Enter would give.
    QCOMPARE(chunks[1], QByteArray("\x1b[200~one\rtwo\x1b[201~"));
    session->terminate();
}

void TestVTermSession::startUpProbesLeaveNoTrace_data()
{
    QTest::addColumn<bool>("ghostty");
    QTest::newRow("libvterm") << false;
    QTest::newRow("libghostty") << true;
}

void TestVTermSession::startUpProbesLeaveNoTrace()
{
    // What agents send at start-up to learn the terminal: a passthrough
    // wrapping a colour query, XTVERSION, the kitty keyboard query, a private
    // OSC query, a kitty graphics query, several DA1 and DECRQM; then text
    // whose gaps are skipped with CSI G.
    const QString script = QStringLiteral(R"(
import os, time, tty
tty.setraw(0)
os.write(1, b'\x1bPtmux;\x1b\x1b]11;?\x07\x1b\\' b'\x1b[>0q' b'\x1b[?u' b'\x1b]99;i=1:p=?;\x1b\\'
            b'\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\' b'\x1b[c\x1b[c' b'\x1b[?2026$p\x1b[?2004$p' b'\x1b[c')
os.write(1, b'ab\x1b[10Gcd\x1b[20Gef')
time.sleep(0.3)
)");
    QFETCH(bool, ghostty);
    auto session = makeSession(ghostty);
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    // The script never reads the answers. Raw mode switches the echo off, so they can't appear on
    // the screen as text.
    QVERIFY(session->start(QStringLiteral("/usr/bin/env"), {QStringLiteral("python3"), QStringLiteral("-c"), script},
                           environment(), QDir::tempPath()));
    QVERIFY(exited.wait(10000));
    QVERIFY(waitForText(*session, QStringLiteral("ef")));
    // CSI G counts columns from 1. "ab" ends in column 2 and "cd" starts in 10, which leaves 7
    // blanks; "cd" ends in 11 and "ef" starts in 20, which leaves 8. Skipped cells must read as
    // blanks, and any piece of a query printed as text would break the match.
    QCOMPARE(screenText(*session).trimmed(), QStringLiteral("ab       cd        ef"));
}

// No window is needed, but the signal spies and timed waits need the event loop of a core
// application.
QTEST_GUILESS_MAIN(TestVTermSession)
#include "tst_vtermsession.moc"
