/*
 * Exercises the emulator that sits above the terminal core, as its users see it: output goes in
 * through feed(), and rows, colours, modes, answers and encoded keys are read back. Sizes are
 * given as columns, then rows, the reverse of the core. A TerminalSnapshot is meant to be reused:
 * each call refreshes the changed rows, marks them dirty and leaves the others as the previous
 * call filled them. Several tests split the input at each byte, because program output can arrive
 * in pieces cut anywhere.
 */
#include "Platform/Terminal/VTerm/VTermEmulator.h"

#include <QtTest>

using namespace lindric;

namespace {

// A failed QVERIFY returns from this helper alone; the test is marked as failed but goes on with
// its next line.
void feed(VTermEmulator &e, std::string_view s)
{
    QVERIFY(e.feed(s.data(), s.size()));
}

// text is what the key press produced and unshifted is the key's character without Shift. Both are
// needed because with Ctrl the text may be a control byte or empty, as in the Ctrl-Shift-U row
// below.
TerminalKeyEvent key(TerminalKey k, uint8_t mods = 0, const QString &text = {}, char32_t unshifted = 0)
{
    TerminalKeyEvent e;
    e.key = k;
    e.mods = mods;
    e.text = text;
    e.unshifted = unshifted;
    return e;
}

} // namespace

class TestVTermEmulator : public QObject {
    Q_OBJECT

private slots:
    void snapshotCarriesCellsColoursAndClusters();
    void snapshotMarksOnlyChangedRows();
    void scrolledBackViewportShowsHistory();
    void linesCountFromTheOldest();
    void modesFollowTheProgram_data();
    void modesFollowTheProgram();
    void modeStateAnswersDecrqm_data();
    void modeStateAnswersDecrqm();
    void coreAnswersOnlyWhatTheTapDoesNot();
    void keysEncode_data();
    void keysEncode();
    void resizeKeepsContent();
    void shorterScreenKeepsTheCursorOnIt();
    void stringsOutsideLibvtermLeaveNoText();
    void faintIsKept();
};

void TestVTermEmulator::snapshotCarriesCellsColoursAndClusters()
{
    VTermEmulator e(10, 3);
    // Fills the row as R in column 0, B in 1, a wide character in 2 and 3, e with an accent in 4
    // and x in 5. That is why the cursor ends at column 6 after five characters.
    feed(e, "\x1b[31;1mR\x1b[0;48;2;1;2;3mB\x1b[m\xe4\xb8\xad" "e\xcc\x81\x1b[38;5;200mx");
    TerminalSnapshot s;
    e.snapshot(s, 0, true);
    QCOMPARE(s.columns, 10);
    QCOMPARE(s.rows, 3);
    QCOMPARE(int(s.lines.size()), 3);
    const TerminalRow &row = s.lines[0];
    QCOMPARE(row.cells[0].codepoint, U'R');
    // Colours stay symbolic: a palette index, an RGB value or the default. They are not resolved
    // to RGB here, so a cell doesn't depend on the theme in use.
    QCOMPARE(row.cells[0].foreground, TerminalColor::fromPalette(1));
    QVERIFY(row.cells[0].flags & TerminalCellFlag::bold);
    QCOMPARE(row.cells[1].background, TerminalColor::fromRgb(0x010203));
    QCOMPARE(row.cells[1].foreground, TerminalColor::foreground());
    QCOMPARE(row.cells[2].codepoint, U'\u4e2d');
    QCOMPARE(int(row.cells[2].width), 2);
    QCOMPARE(int(row.cells[3].width), 0);
    // A cell has room for one code point, so a character made of several has its full text in
    // clusters, looked up by column.
    QCOMPARE(row.clusters.value(4), QString::fromUtf8("e\xcc\x81"));
    QCOMPARE(row.cells[5].foreground, TerminalColor::fromPalette(200));
    QCOMPARE(row.cells[6].background, TerminalColor::background());
    QCOMPARE(s.cursor.column, 6);
    QCOMPARE(s.cursor.row, 0);
}

void TestVTermEmulator::snapshotMarksOnlyChangedRows()
{
    VTermEmulator e(10, 4);
    TerminalSnapshot s;
    e.snapshot(s, 0, false);
    // The first snapshot marks all rows even though a full one wasn't asked for, because the
    // caller has nothing drawn yet. The second finds no change.
    QCOMPARE(s.dirty, (std::vector<uint8_t>{1, 1, 1, 1}));
    e.snapshot(s, 0, false);
    QCOMPARE(s.dirty, (std::vector<uint8_t>{0, 0, 0, 0}));
    feed(e, "\x1b[3;1Hok");
    e.snapshot(s, 0, false);
    // Row 2 got the text, and row 0 is dirty because the cursor left it and has to be erased
    // there.
    QCOMPARE(s.dirty, (std::vector<uint8_t>{1, 0, 1, 0}));
    QCOMPARE(s.lines[2].text(), QStringLiteral("ok"));
    // Rows not redrawn keep their content in the snapshot.
    feed(e, "\x1b[1;1Htop");
    e.snapshot(s, 0, false);
    QCOMPARE(s.lines[0].text(), QStringLiteral("top"));
    QCOMPARE(s.lines[2].text(), QStringLiteral("ok"));
    // The last argument asks for a full redraw, which marks all rows dirty even when nothing has
    // changed.
    e.snapshot(s, 0, true);
    QCOMPARE(s.dirty, (std::vector<uint8_t>{1, 1, 1, 1}));
}

void TestVTermEmulator::scrolledBackViewportShowsHistory()
{
    VTermEmulator e(10, 2);
    feed(e, "a\r\nb\r\nc\r\nd");
    QCOMPARE(e.scrollbackLines(), 2);
    TerminalSnapshot s;
    // The offset counts lines back from the live screen. With a and b in history and c and d on
    // screen, offset 1 shows b and c.
    e.snapshot(s, 1, false);
    QCOMPARE(s.scrollOffset, 1);
    QCOMPARE(s.lines[0].text(), QStringLiteral("b"));
    QCOMPARE(s.lines[1].text(), QStringLiteral("c"));
    e.snapshot(s, 99, false);  // clamped to the history
    QCOMPARE(s.scrollOffset, 2);
    QCOMPARE(s.lines[0].text(), QStringLiteral("a"));
    // New history while scrolled back redraws every row.
    feed(e, "\r\ne");
    e.snapshot(s, 2, false);
    QCOMPARE(s.dirty, (std::vector<uint8_t>{1, 1}));
    // History is now a, b, c, so offset 2 starts at b where it started at a before. The same
    // offset shows other lines, so rows kept from the previous snapshot would be wrong.
    QCOMPARE(s.lines[0].text(), QStringLiteral("b"));
}

void TestVTermEmulator::linesCountFromTheOldest()
{
    VTermEmulator e(10, 2);
    feed(e, "one\r\ntwo\r\nthree\r\nfour");
    TerminalRow row;
    e.line(0, row);
    QCOMPARE(row.text(), QStringLiteral("one"));
    e.line(e.scrollbackLines() + 1, row);
    QCOMPARE(row.text(), QStringLiteral("four"));
    QCOMPARE(int(row.cells.size()), 10);
}

void TestVTermEmulator::modesFollowTheProgram_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("on");
    QTest::newRow("bracketed paste") << QByteArray("\x1b[?2004h") << "paste" << true;
    QTest::newRow("bracketed paste off") << QByteArray("\x1b[?2004h\x1b[?2004l") << "paste" << false;
    QTest::newRow("several in one") << QByteArray("\x1b[?1;1004;1006h") << "focus" << true;
    QTest::newRow("sgr mouse") << QByteArray("\x1b[?1000;1006h") << "sgr" << true;
    QTest::newRow("cursor keys") << QByteArray("\x1b[?1h") << "cursorKeys" << true;
    QTest::newRow("keypad") << QByteArray("\x1b=") << "keypad" << true;
    QTest::newRow("keypad off") << QByteArray("\x1b=\x1b>") << "keypad" << false;
    // ESC c is a full reset, so it has to switch off modes set earlier. The literal is split
    // because c would be read as part of the hex escape.
    QTest::newRow("reset clears") << QByteArray("\x1b[?2004h\x1b" "c") << "paste" << false;
    // An ESC that isn't followed by a backslash breaks off the title string and starts a sequence
    // of its own, so the mode is set. The OSC row below has the same text without that ESC, and
    // there it stays title text.
    QTest::newRow("ESC inside a string starts a sequence") << QByteArray("\x1b]2;\x1b[?2004h\x07") << "paste" << true;
    QTest::newRow("plain text is no mode") << QByteArray("[?2004h") << "paste" << false;
    QTest::newRow("OSC text is no mode") << QByteArray("\x1b]2;[?2004h\x07") << "paste" << false;
    QTest::newRow("alternate screen") << QByteArray("\x1b[?1049h") << "alt" << true;
    QTest::newRow("hidden cursor") << QByteArray("\x1b[?25l") << "cursorHidden" << true;
    QTest::newRow("drag mouse") << QByteArray("\x1b[?1002h") << "drag" << true;
}

void TestVTermEmulator::modesFollowTheProgram()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, mode);
    QFETCH(bool, on);
    // Fed one byte at a time, so every sequence is split across chunks.
    VTermEmulator e(20, 4);
    for (char c : output)
        feed(e, std::string_view(&c, 1));
    const TerminalModes m = e.modes();
    const QHash<QString, bool> got{
        {"paste", m.bracketedPaste}, {"focus", m.focusReports}, {"sgr", m.mouseSgr},
        {"cursorKeys", m.applicationCursorKeys}, {"keypad", m.applicationKeypad},
        {"alt", m.alternateScreen}, {"cursorHidden", !m.cursorVisible},
        {"drag", m.mouse == TerminalModes::Mouse::drag}};
    // value() returns false for a key that isn't there, so without this check a misspelt mode name
    // would pass in the rows that expect off.
    QVERIFY(got.contains(mode));
    QCOMPARE(got.value(mode), on);
}

void TestVTermEmulator::modeStateAnswersDecrqm_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ansi");
    QTest::addColumn<int>("state");
    // The states are the DECRQM codes: 1 for set, 2 for reset and 0 for a mode that isn't
    // recognised.
    QTest::newRow("paste set") << QByteArray("\x1b[?2004h") << 2004 << false << 1;
    QTest::newRow("paste unset") << QByteArray() << 2004 << false << 2;
    QTest::newRow("autowrap default set") << QByteArray() << 7 << false << 1;
    QTest::newRow("autowrap reset") << QByteArray("\x1b[?7l") << 7 << false << 2;
    QTest::newRow("unknown mode") << QByteArray() << 2026 << false << 0;
    // The ansi flag chooses between two separate number ranges: mode 4 here is the plain CSI 4 h,
    // insert mode, and not the private mode written with a question mark.
    QTest::newRow("insert mode") << QByteArray("\x1b[4h") << 4 << true << 1;
    QTest::newRow("unknown ansi") << QByteArray() << 12 << true << 0;
}

void TestVTermEmulator::modeStateAnswersDecrqm()
{
    QFETCH(QByteArray, output);
    QFETCH(int, mode);
    QFETCH(bool, ansi);
    QFETCH(int, state);
    VTermEmulator e(20, 4);
    feed(e, output.toStdString());
    QCOMPARE(e.modeState(mode, ansi), state);
}

void TestVTermEmulator::coreAnswersOnlyWhatTheTapDoesNot()
{
    VTermEmulator e(20, 4);
    // Sends five queries, of which two may be answered here. If the core also answered those that
    // the tap handles, the program would get two replies to one question.
    feed(e, "ab\x1b[c\x1b[>c\x1b[?2004$p\x1b[6n\x1b[5n");
    // DA1, DA2 and DECRQM are the tap's; cursor position and status are the core's.
    QCOMPARE(e.takeResponses(), QByteArray("\x1b[1;3R\x1b[0n"));
    // Taking the responses empties the queue, so no answer can be sent twice.
    QCOMPARE(e.takeResponses(), QByteArray());
}

void TestVTermEmulator::keysEncode_data()
{
    using K = TerminalKey;
    namespace M = TerminalMod;
    QTest::addColumn<TerminalKeyEvent>("event");
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<int>("kitty");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("letter") << key(K::a, 0, "a") << QByteArray() << 0 << QByteArray("a");
    QTest::newRow("shifted letter") << key(K::a, M::shift, "A") << QByteArray() << 0 << QByteArray("A");
    QTest::newRow("Return") << key(K::enter, 0, "\r") << QByteArray() << 0 << QByteArray("\r");
    QTest::newRow("Ctrl-C") << key(K::c, M::control, "\x03", U'c') << QByteArray() << 0 << QByteArray("\x03");
    // There is no text to go by, so the byte comes from the unshifted letter: u is 0x75, and its
    // low five bits give 0x15.
    QTest::newRow("Ctrl-Shift-U") << key(K::u, M::control | M::shift, "", U'u') << QByteArray() << 0 << QByteArray("\x15");
    QTest::newRow("Alt-b is Meta") << key(K::b, M::alt, "b", U'b') << QByteArray() << 0 << QByteArray("\x1b" "b");
    QTest::newRow("Up") << key(K::up) << QByteArray() << 0 << QByteArray("\x1b[A");
    QTest::newRow("Up in application mode") << key(K::up) << QByteArray("\x1b[?1h") << 0 << QByteArray("\x1bOA");
    // The modifier parameter is 1 plus the modifier bits, Shift 1, Alt 2 and Ctrl 4, so Ctrl alone
    // gives 5.
    QTest::newRow("Ctrl-Right") << key(K::right, M::control) << QByteArray() << 0 << QByteArray("\x1b[1;5C");
    QTest::newRow("F5") << key(K::f5) << QByteArray() << 0 << QByteArray("\x1b[15~");
    QTest::newRow("Backspace") << key(K::backspace) << QByteArray() << 0 << QByteArray("\x7f");
    QTest::newRow("Escape") << key(K::escape) << QByteArray() << 0 << QByteArray("\x1b");
    QTest::newRow("Shift-Tab") << key(K::tab, M::shift) << QByteArray() << 0 << QByteArray("\x1b[Z");
    QTest::newRow("emoji text") << key(K::unidentified, 0, QString::fromUtf8("\xf0\x9f\x98\x80"))
                                << QByteArray() << 0 << QByteArray("\xf0\x9f\x98\x80");
    // Some events have no legacy encoding. A modifier pressed alone and the release of a key both
    // give an empty result, and nothing is sent.
    QTest::newRow("modifier alone") << key(K::shiftLeft, M::shift) << QByteArray() << 0 << QByteArray();
    TerminalKeyEvent release = key(K::a, 0, "a");
    release.action = TerminalKeyEvent::Action::release;
    QTest::newRow("release") << release << QByteArray() << 0 << QByteArray();
    // The kitty column holds the keyboard protocol flags. Flag 1 gives ambiguous keys a form of
    // their own, so Escape becomes 27u and can't be taken for the start of a sequence, while plain
    // text and Return stay as they were.
    QTest::newRow("kitty Escape") << key(K::escape) << QByteArray() << 1 << QByteArray("\x1b[27u");
    QTest::newRow("kitty Ctrl-C") << key(K::c, M::control, "\x03", U'c') << QByteArray() << 1 << QByteArray("\x1b[99;5u");
    QTest::newRow("kitty Shift-Return") << key(K::enter, M::shift) << QByteArray() << 1 << QByteArray("\x1b[13;2u");
    QTest::newRow("kitty plain text") << key(K::a, 0, "a") << QByteArray() << 1 << QByteArray("a");
    QTest::newRow("kitty Return") << key(K::enter, 0, "\r") << QByteArray() << 1 << QByteArray("\r");
    // Flag 8 reports all keys as escape codes, so even a plain a is sent by its code point, 97.
    QTest::newRow("kitty all keys") << key(K::a, 0, "a") << QByteArray() << 8 << QByteArray("\x1b[97u");
    QTest::newRow("Ctrl-[") << key(K::bracketLeft, M::control, "\x1b", U'[') << QByteArray() << 0 << QByteArray("\x1b");
    QTest::newRow("Ctrl-backslash") << key(K::backslash, M::control, "\x1c", U'\\') << QByteArray() << 0 << QByteArray("\x1c");
    QTest::newRow("Ctrl-]") << key(K::bracketRight, M::control, "\x1d", U']') << QByteArray() << 0 << QByteArray("\x1d");
    QTest::newRow("Ctrl-^") << key(K::digit6, M::control | M::shift, "\x1e", U'6') << QByteArray() << 0 << QByteArray("\x1e");
    // Here the text is a bare 6 and not a control byte, but the result must equal that of Ctrl-^,
    // so the text can't simply be passed through.
    QTest::newRow("Ctrl-6") << key(K::digit6, M::control, "6", U'6') << QByteArray() << 0 << QByteArray("\x1e");
    QTest::newRow("Ctrl-_") << key(K::minus, M::control | M::shift, "\x1f", U'-') << QByteArray() << 0 << QByteArray("\x1f");
    // The length is given because the expected result is a single NUL byte, which a plain literal
    // would lose.
    QTest::newRow("Ctrl-Space") << key(K::space, M::control, "", U' ') << QByteArray() << 0 << QByteArray("\0", 1);
    QTest::newRow("Ctrl-2") << key(K::digit2, M::control, "2", U'2') << QByteArray() << 0 << QByteArray("\0", 1);
    // Without the protocol Ctrl-[ and Escape send the same byte. With flag 1 the key is named by
    // its code point, 91, so a program can tell the two apart.
    QTest::newRow("kitty Ctrl-[") << key(K::bracketLeft, M::control, "\x1b", U'[') << QByteArray() << 1 << QByteArray("\x1b[91;5u");
}

void TestVTermEmulator::keysEncode()
{
    QFETCH(TerminalKeyEvent, event);
    QFETCH(QByteArray, setup);
    QFETCH(int, kitty);
    QFETCH(QByteArray, bytes);
    VTermEmulator e(20, 4);
    // The setup goes in first because the encoding depends on modes that the program has set, such
    // as application cursor keys.
    feed(e, setup.toStdString());
    e.setKittyKeyboardFlags(uint8_t(kitty));
    QCOMPARE(e.encodeKey(event), bytes);
    // Keys never leave answers behind for the program.
    QCOMPARE(e.takeResponses(), QByteArray());
}

void TestVTermEmulator::resizeKeepsContent()
{
    VTermEmulator e(10, 3);
    feed(e, "one\r\ntwo\r\nthree");
    e.resize(12, 2);
    QCOMPARE(e.columns(), 12);
    QCOMPARE(e.rows(), 2);
    TerminalSnapshot s;
    e.snapshot(s, 0, false);
    // A resize dirties all rows, since the rows in an older snapshot have another width and
    // position.
    QCOMPARE(s.dirty, (std::vector<uint8_t>{1, 1}));
    QCOMPARE(s.lines[1].text(), QStringLiteral("three"));
    QCOMPARE(int(s.lines[1].cells.size()), 12);
    // Three lines on two rows: "one" moves into history and "three" stays on the bottom row.
    QCOMPARE(e.scrollbackLines(), 1);
}

void TestVTermEmulator::shorterScreenKeepsTheCursorOnIt()
{
    // Content on the bottom row and the cursor near the top: libvterm keeps
    // the bottom row in view and would move the cursor above the screen.
    VTermEmulator e(14, 20);
    feed(e, "\x1b[20;1Hfooter\x1b[4;3H");
    // The footer is on row 19 and the cursor on row 3. Keeping the last six rows would put the
    // cursor at 3 - 14 = -11, so the resize has to bring it back into the range 0 to 5 while
    // leaving its column at 2.
    e.resize(15, 6);
    TerminalSnapshot s;
    e.snapshot(s, 0, true);
    QVERIFY(s.cursor.row >= 0 && s.cursor.row < 6);
    QCOMPARE(s.cursor.column, 2);
    feed(e, "typed");
    e.snapshot(s, 0, false);
    // Looks through all rows, because the test requires that typed text is visible and not which
    // row the cursor ends up on.
    bool shown = false;
    for (const auto &line : s.lines)
        shown = shown || line.text().contains(QStringLiteral("typed"));
    QVERIFY(shown);
    // Putting the cursor back must not leave bytes queued that the program would read as an answer
    // it never asked for.
    QVERIFY(e.takeResponses().isEmpty());
}

void TestVTermEmulator::stringsOutsideLibvtermLeaveNoText()
{
    // APC, PM and SOS strings, split between writes at every byte.
    const std::string output = "\x1b_Gi=31,a=q;AAAA\x1b\\a\x1b^private\x1b\\b\x1bXsos \x1b\x1b\\\x1b[31mc\x1b\x1b[0md";
    // Runs up to and including the full length, so one of the two writes is empty at either end. A
    // split between ESC and the byte after it is the hard case, since the first write can't yet
    // tell what the ESC begins.
    for (size_t split = 0; split <= output.size(); ++split) {
        VTermEmulator e(40, 2);
        feed(e, output.substr(0, split));
        feed(e, output.substr(split));
        TerminalSnapshot s;
        e.snapshot(s, 0, true);
        QCOMPARE(s.lines[0].text(), QStringLiteral("abcd"));
        // The red on c shows that a colour sequence right after a string still works. The default
        // colour on d shows that of two ESC bytes in a row, the second one starts the reset.
        QCOMPARE(s.lines[0].cells[2].foreground, TerminalColor::fromPalette(1));
        QCOMPARE(s.lines[0].cells[3].foreground, TerminalColor::foreground());
    }
}

void TestVTermEmulator::faintIsKept()
{
    // Faint on and off, among colours whose parameters contain a 2; split
    // between writes at every byte.
    const std::string output = "\x1b[2ma\x1b[22mb\x1b[38;2;2;2;2mc\x1b[1;2;38;5;2md\x1b[0me\x1b[2;0mf\x1b[0;2mg\x1b[mh";
    // One digit for each letter from a to h. Faint is on for a, for d (1;2 before a palette
    // colour) and for g (0;2). It is off for f, because in 2;0 the reset comes last, and for c,
    // where each 2 belongs to the RGB colour.
    const QString faint = QStringLiteral("10010010");
    for (size_t split = 0; split <= output.size(); ++split) {
        VTermEmulator e(40, 2);
        feed(e, output.substr(0, split));
        feed(e, output.substr(split));
        TerminalSnapshot s;
        e.snapshot(s, 0, true);
        QCOMPARE(s.lines[0].text(), QStringLiteral("abcdefgh"));
        for (int x = 0; x < 8; ++x)
            QVERIFY2(bool(s.lines[0].cells[size_t(x)].flags & TerminalCellFlag::faint) == (faint.at(x) == QLatin1Char('1')),
                     qPrintable(QStringLiteral("cell %1, split at %2").arg(x).arg(split)));
        // The colours must come through whole as well: c keeps all three components of 2, and d
        // keeps palette entry 2 although a faint parameter stands in the same sequence.
        QCOMPARE(s.lines[0].cells[2].foreground, TerminalColor::fromRgb(0x020202));
        QCOMPARE(s.lines[0].cells[3].foreground, TerminalColor::fromPalette(2));
    }
}

QTEST_GUILESS_MAIN(TestVTermEmulator)
#include "tst_vtermemulator.moc"
