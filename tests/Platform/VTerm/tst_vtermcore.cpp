/*
 * Feeds raw program output to a terminal core and checks the cells, history, links, modes and
 * outgoing bytes that result. Fixture holds one core and sorts what it emits into typed chunks,
 * replies and bells, so a test can tell user input from automatic answers. Lines are numbered from
 * the top of the screen: 0 is the first screen row, -1 the newest history line, and -historySize()
 * the oldest. The take... calls hand over what has gathered since the last call and reset it, so
 * the order in which a test makes them matters.
 */
#include "Platform/Terminal/VTerm/VTermCore.h"

#include <QtTest>

#include <random>

using namespace lindric;

namespace {

// A core with its outgoing bytes captured by kind.
struct Fixture {
    VTermCore core;
    // Kept as separate chunks because the key tests count callbacks; replies are joined into one
    // string, where just the order of the bytes counts.
    std::vector<std::string> typed;
    std::string replies;
    int bells = 0;

    // The callbacks capture this, so a Fixture has to stay at the address where it was built. The
    // order is rows, then columns, then history limit.
    explicit Fixture(int rows = 5, int cols = 20, int limit = 100) : core(rows, cols, limit)
    {
        core.onTyped = [this](std::string_view s) { typed.emplace_back(s); };
        core.onReply = [this](std::string_view s) { replies += s; };
        core.onBell = [this] { ++bells; };
    }
    void feed(std::string_view s) { core.write(s); }
};

// Passes the length along instead of relying on a terminator, so a NUL byte such as the one
// Ctrl-Space types survives into the comparison.
QByteArray bytes(std::string_view s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

class TestVTermCore : public QObject {
    Q_OBJECT

private slots:
    void textLandsInCells();
    void wideAndCombiningCharacters_data();
    void wideAndCombiningCharacters();
    void coloursResolve_data();
    void coloursResolve();
    void newPaletteRecoloursScreenAndHistory();
    void attributes();
    void linesScrollIntoHistoryAndBack();
    void historyKeepsColoursAndWideCharacters();
    void historyLimitDropsOldest();
    void altScreenKeepsHistoryAlone();
    void selectionTextSpansHistoryAndScreen();
    void damageMarksChangedRowsOnly();
    void queryAnswersAreRepliesNotTyping_data();
    void queryAnswersAreRepliesNotTyping();
    void unhandledSequencesReachHandlersInOrder();
    void keysBecomeOneTypedChunkEach_data();
    void keysBecomeOneTypedChunkEach();
    void mouseAndFocusReportsAreNotTyping();
    void cursorAndModes();
    void bellAndTitle();
    void linksFollowTheirCells();
    void randomOutputResizesAndLinksStayConsistent();
};

void TestVTermCore::textLandsInCells()
{
    Fixture f;
    // The carriage return is needed as well as the line feed: a line feed alone moves down but
    // keeps the column, and "world" would start at column 5.
    f.feed("hello\r\nworld");
    QCOMPARE(f.core.lineText(0), QStringLiteral("hello"));
    QCOMPARE(f.core.lineText(1), QStringLiteral("world"));
    const auto c = f.core.cellAt(0, 1);
    QCOMPARE(c.count, uint8_t(1));
    QCOMPARE(c.chars[0], U'e');
    QVERIFY(c.flags & VTermCore::DefaultForeground);
    QVERIFY(c.flags & VTermCore::DefaultBackground);
    QCOMPARE(f.core.cursor().row, 1);
    QCOMPARE(f.core.cursor().col, 5);
}

// The bar after each sample shows where the next character lands: column 2 after a wide character,
// but column 1 after e plus an acute, because the accent joins the cell of its base letter and
// adds a code point, not a column.
void TestVTermCore::wideAndCombiningCharacters_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("codePoints");
    QTest::addColumn<int>("nextColumn");
    QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80|") << 2 << 1 << 2;
    QTest::newRow("CJK") << QByteArray("\xe4\xb8\xad|") << 2 << 1 << 2;
    QTest::newRow("combining acute") << QByteArray("e\xcc\x81|") << 1 << 2 << 1;
    QTest::newRow("ascii") << QByteArray("a|") << 1 << 1 << 1;
}

void TestVTermCore::wideAndCombiningCharacters()
{
    QFETCH(QByteArray, input);
    QFETCH(int, width);
    QFETCH(int, codePoints);
    QFETCH(int, nextColumn);
    Fixture f;
    f.feed(input.toStdString());
    const auto first = f.core.cellAt(0, 0);
    QCOMPARE(int(first.width), width);
    QCOMPARE(int(first.count), codePoints);
    if (width == 2) {
        // A wide character takes two cells. The second is a placeholder with width 0 and the
        // WideTail flag, which lets code that walks the row skip it.
        const auto tail = f.core.cellAt(0, 1);
        QVERIFY(tail.flags & VTermCore::WideTail);
        QCOMPARE(int(tail.width), 0);
    }
    QCOMPARE(f.core.cellAt(0, nextColumn).chars[0], U'|');
    // The text of the line holds each character once.
    QCOMPARE(f.core.lineText(0), QString::fromUtf8(input));
}

void TestVTermCore::coloursResolve_data()
{
    QTest::addColumn<QByteArray>("sgr");
    QTest::addColumn<bool>("foreground");
    QTest::addColumn<int>("rgb");
    // The fixture palette: index i is (i, 2i, 3i).
    QTest::newRow("16-colour red") << QByteArray("31") << true << 0x010203;
    // SGR 104 is bright background 4, which is palette index 8 + 4 = 12, so the fixture palette
    // gives (12, 24, 36), or 0x0C1824.
    QTest::newRow("bright blue bg") << QByteArray("104") << false << 0x0C1824;
    QTest::newRow("256 palette low") << QByteArray("38;5;9") << true << 0x09121B;
    // Indexes from 16 up don't come from the 16 configured colours. 196 is 16 + 36 * 5, full red
    // in the colour cube, and 232 below is the first step of the grey ramp.
    QTest::newRow("256 cube") << QByteArray("38;5;196") << true << 0xFF0000;
    QTest::newRow("256 grey") << QByteArray("48;5;232") << false << 0x080808;
    QTest::newRow("truecolour fg") << QByteArray("38;2;10;20;30") << true << 0x0A141E;
    QTest::newRow("truecolour bg") << QByteArray("48;2;200;100;50") << false << 0xC86432;
    QTest::newRow("default fg") << QByteArray("39") << true << 0x111111;
    QTest::newRow("default bg") << QByteArray("49") << false << 0x222222;
}

void TestVTermCore::coloursResolve()
{
    QFETCH(QByteArray, sgr);
    QFETCH(bool, foreground);
    QFETCH(int, rgb);
    Fixture f;
    VTermColors colors;
    colors.foreground = {0x11, 0x11, 0x11};
    colors.background = {0x22, 0x22, 0x22};
    for (int i = 0; i < 16; ++i)
        colors.ansi[static_cast<size_t>(i)] = {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)};
    f.core.setColors(colors);
    // The X is needed because SGR changes just the pen; the colour can be read back once a
    // character has been written with it.
    f.feed("\x1b[" + sgr.toStdString() + "mX");
    const auto cell = f.core.cellAt(0, 0);
    const VTermRgb got = foreground ? cell.fg : cell.bg;
    QCOMPARE((got.r << 16) | (got.g << 8) | got.b, rgb);
}

void TestVTermCore::newPaletteRecoloursScreenAndHistory()
{
    Fixture f(2, 10);
    // Three lines on two rows push the red "old" into history at -1, leaving "plain" on row 0 and
    // the red "now" on row 1. History and screen thus each hold a cell that uses palette entry 1.
    f.feed("\x1b[31mold\x1b[m\r\nplain\r\n\x1b[31mnow");
    QCOMPARE(f.core.historySize(), 1);
    VTermColors colors = f.core.colors();
    colors.ansi[1] = {1, 2, 3};
    colors.foreground = {9, 9, 9};
    f.core.setColors(colors);
    std::vector<uint8_t> dirty;
    QVERIFY(f.core.takeDamage(dirty));
    // History cells must follow the new palette too, so a stored line has to remember that its
    // colour was palette entry 1 and not just the RGB value it had when it scrolled away.
    QCOMPARE(f.core.cellAt(-1, 0).fg, (VTermRgb{1, 2, 3}));
    QCOMPARE(f.core.cellAt(1, 0).fg, (VTermRgb{1, 2, 3}));
    QCOMPARE(f.core.cellAt(0, 0).fg, (VTermRgb{9, 9, 9}));
}

void TestVTermCore::attributes()
{
    Fixture f;
    // SGR 21 means double underline here, not bold off. The 0 before it clears the attributes of
    // A, and the last reset leaves C plain.
    f.feed("\x1b[1;3;4;7;9mA\x1b[0;21mB\x1b[0mC");
    const auto a = f.core.cellAt(0, 0).flags;
    QVERIFY(a & VTermCore::Bold);
    QVERIFY(a & VTermCore::Italic);
    QVERIFY(a & VTermCore::Underline);
    QVERIFY(a & VTermCore::Inverse);
    QVERIFY(a & VTermCore::Strike);
    QVERIFY(f.core.cellAt(0, 1).flags & VTermCore::DoubleUnderline);
    const auto c = f.core.cellAt(0, 2).flags;
    // The two default-colour flags are masked out because an unstyled cell carries them; after the
    // reset no other bit may remain.
    QCOMPARE(c & ~(VTermCore::DefaultForeground | VTermCore::DefaultBackground), 0);
}

void TestVTermCore::linesScrollIntoHistoryAndBack()
{
    Fixture f(3, 10);
    f.feed("one\r\ntwo\r\nthree\r\nfour\r\nfive");
    // Five lines on three rows: "one" and "two" scroll off, and "three" becomes the top row.
    QCOMPARE(f.core.historySize(), 2);
    QCOMPARE(f.core.lineText(-2), QStringLiteral("one"));
    QCOMPARE(f.core.lineText(-1), QStringLiteral("two"));
    QCOMPARE(f.core.lineText(0), QStringLiteral("three"));
    // The shift is signed and cleared by reading. Two lines leaving the screen give 2; the taller
    // resize below brings both back and gives -2, where an uncleared count would give 0.
    QCOMPARE(f.core.takeHistoryShift(), 2);

    // Taller: history lines come back onto the screen.
    f.core.resize(5, 10);
    QCOMPARE(f.core.historySize(), 0);
    QCOMPARE(f.core.lineText(0), QStringLiteral("one"));
    QCOMPARE(f.core.lineText(4), QStringLiteral("five"));
    QCOMPARE(f.core.cursor().row, 4);
    QCOMPARE(f.core.takeHistoryShift(), -2);

    // Shorter: the top lines go back into history, the cursor line stays.
    f.core.resize(2, 10);
    QCOMPARE(f.core.lineText(1), QStringLiteral("five"));
    QCOMPARE(f.core.lineText(-1), QStringLiteral("three"));
    // Going from five rows to two moves "one", "two" and "three" into history, so the line with
    // the cursor ends up on the bottom row.
    QCOMPARE(f.core.historySize(), 3);

    // Narrower then wider: lines keep what fits.
    f.core.resize(2, 3);
    QCOMPARE(f.core.lineText(-1), QStringLiteral("thr"));
    f.core.resize(2, 10);
    // History still holds the whole line and the width merely clips what is read: three columns
    // show "thr", ten show "three" again. Cutting the stored line on resize would break this.
    QCOMPARE(f.core.lineText(-1), QStringLiteral("three"));
}

void TestVTermCore::historyKeepsColoursAndWideCharacters()
{
    Fixture f(2, 10);
    // The literal is split before the e because a hex escape takes in all hex digits that follow,
    // and e is one of them.
    f.feed("\x1b[38;2;1;2;3;48;5;4m\xe4\xb8\xad" "e\xcc\x81\x1b[m\r\nnext\r\n");
    QCOMPARE(f.core.historySize(), 1);
    const auto wide = f.core.cellAt(-1, 0);
    QCOMPARE(int(wide.width), 2);
    QCOMPARE(wide.fg, (VTermRgb{1, 2, 3}));
    QCOMPARE(wide.bg, f.core.colors().ansi[4]);
    QVERIFY(f.core.cellAt(-1, 1).flags & VTermCore::WideTail);
    QCOMPARE(int(f.core.cellAt(-1, 2).count), 2);
    QCOMPARE(f.core.lineText(-1), QString::fromUtf8("\xe4\xb8\xad" "e\xcc\x81"));
    // Back on the screen unchanged.
    f.core.resize(3, 10);
    QCOMPARE(f.core.lineText(0), QString::fromUtf8("\xe4\xb8\xad" "e\xcc\x81"));
    QCOMPARE(f.core.cellAt(0, 0).fg, (VTermRgb{1, 2, 3}));
    // A wide character cut at a narrower edge shows blank rather than half.
    Fixture g(2, 10);
    g.feed("a\xe4\xb8\xad\r\nx\r\n");
    // The wide character covers columns 1 and 2. With two columns left its tail falls outside, so
    // column 1 must read as an empty cell with no code points.
    g.core.resize(2, 2);
    QCOMPARE(g.core.lineText(-1), QStringLiteral("a"));
    QCOMPARE(g.core.cellAt(-1, 1).count, uint8_t(0));
    // libvterm cannot hold a wide character on a screen one column wide.
    g.core.resize(2, 1);
    QCOMPARE(g.core.cols(), 2);
    // The first emoji fills the two-column bottom row, so the second wraps and scrolls it up. The
    // cell checked is therefore the second emoji, which must still be whole.
    g.feed("\xf0\x9f\x98\x80\xf0\x9f\x98\x80");
    QCOMPARE(int(g.core.cellAt(1, 0).width), 2);
}

void TestVTermCore::historyLimitDropsOldest()
{
    Fixture f(2, 10, 3);
    for (int i = 0; i < 7; ++i)
        f.feed(std::to_string(i) + "\r\n");
    // Seven lines, each with a line feed, on two rows scroll off 0 to 5 and leave "6" above an
    // empty row. With a limit of 3 the history keeps 3, 4 and 5, and 0, 1 and 2 count as dropped.
    QCOMPARE(f.core.historySize(), 3);
    QCOMPARE(f.core.lineText(-3), QStringLiteral("3"));
    QCOMPARE(f.core.lineText(0), QStringLiteral("6"));
    QCOMPARE(f.core.scrollback().takeDropped(), 3);
    // A lower limit takes effect at once and trims from the old end, so the newest line, "5", is
    // the one that stays.
    f.core.scrollback().setLimit(1);
    QCOMPARE(f.core.historySize(), 1);
    QCOMPARE(f.core.lineText(-1), QStringLiteral("5"));
}

void TestVTermCore::altScreenKeepsHistoryAlone()
{
    Fixture f(2, 10);
    f.feed("main\r\n");
    f.feed("\x1b[?1049h");
    QVERIFY(f.core.isAltScreen());
    for (int i = 0; i < 10; ++i)
        f.feed("tui\r\n");
    // Ten lines scroll through the two-row alternate screen, yet none may enter history, or a
    // full-screen program would bury the shell output that the user wants to scroll back to.
    QCOMPARE(f.core.historySize(), 0);
    f.feed("\x1b[?1049l");
    QVERIFY(!f.core.isAltScreen());
    QCOMPARE(f.core.lineText(0), QStringLiteral("main"));
}

void TestVTermCore::selectionTextSpansHistoryAndScreen()
{
    Fixture f(2, 10);
    f.feed("alpha   \r\nbe\xe4\xb8\xadta\r\ngamma\r\ndelta");
    // History: alpha, be中ta ; screen: gamma, delta.
    QCOMPARE(f.core.text(-2, 2, 1, 3), QStringLiteral("pha\nbe\u4e2dta\ngamma\ndel"));
    // Reversed ends give the same text.
    QCOMPARE(f.core.text(1, 3, -2, 2), QStringLiteral("pha\nbe\u4e2dta\ngamma\ndel"));
    // Starting on the tail of a wide character does not duplicate it.
    QCOMPARE(f.core.text(-1, 3, -1, 6), QStringLiteral("ta"));
    // Out-of-range lines are clamped.
    QCOMPARE(f.core.text(-50, 0, 50, 10), QStringLiteral("alpha\nbe\u4e2dta\ngamma\ndelta"));
}

void TestVTermCore::damageMarksChangedRowsOnly()
{
    Fixture f(4, 10);
    std::vector<uint8_t> dirty;
    // Drains whatever damage a new core starts with. The second call then has to report nothing,
    // which shows that taking damage clears it.
    f.core.takeDamage(dirty);
    QVERIFY(!f.core.takeDamage(dirty));
    f.feed("\x1b[3;1Hx");
    QVERIFY(f.core.takeDamage(dirty));
    QCOMPARE(dirty, (std::vector<uint8_t>{1, 0, 1, 0}));  // old cursor row and the written row
}

void TestVTermCore::queryAnswersAreRepliesNotTyping_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("DA1") << QByteArray("\x1b[c") << QByteArray("\x1b[?1;2c");
    QTest::newRow("DA2") << QByteArray("\x1b[>c") << QByteArray("\x1b[>0;100;0c");
    // Positions in the answer count from 1: after "ab" the cursor is at row 0, column 2, reported
    // as 1;3.
    QTest::newRow("DSR cursor") << QByteArray("ab\x1b[6n") << QByteArray("\x1b[1;3R");
    // The 2 in the answer means that the mode is known and reset, which is the state of bracketed
    // paste before a program turns it on.
    QTest::newRow("DECRQM bracketed paste") << QByteArray("\x1b[?2004$p") << QByteArray("\x1b[?2004;2$y");
}

// Answers that the terminal makes by itself must come through onReply. If they arrived as typed
// chunks, callers could not tell them from keys the user pressed.
void TestVTermCore::queryAnswersAreRepliesNotTyping()
{
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, answer);
    Fixture f;
    f.feed(query.toStdString());
    QCOMPARE(bytes(f.replies), answer);
    QVERIFY(f.typed.empty());
}

void TestVTermCore::unhandledSequencesReachHandlersInOrder()
{
    Fixture f;
    std::vector<std::string> seen;
    // Handlers run inside write(), at the point where the sequence occurs in the stream. An answer
    // sent from here therefore goes out before the answers to queries that come later in the same
    // chunk.
    f.core.onOsc = [&](std::string_view s) {
        seen.push_back("osc:" + std::string(s));
        if (s == "11;?")
            f.core.reply("\x1b]11;rgb:0a0a/0f0f/2424\x1b\\");
    };
    f.core.onCsi = [&](char leader, char cmd, std::string_view, const std::vector<long> &) {
        seen.push_back(std::string("csi:") + leader + cmd);
    };
    f.feed("\x1b]11;?\x07\x1b[c\x1b[>q\x1b[?u\x1b]8;;https://x.test\x1b\\");
    // The payloads arrive without their terminator, whether that was BEL or ESC backslash. The
    // plain CSI c is missing from the list because libvterm answers it itself.
    QCOMPARE(seen, (std::vector<std::string>{"osc:11;?", "csi:>q", "csi:?u", "osc:8;;https://x.test"}));
    // The handler's answer comes before libvterm's DA1, as the program asked.
    QCOMPARE(bytes(f.replies), QByteArray("\x1b]11;rgb:0a0a/0f0f/2424\x1b\\\x1b[?1;2c"));
}

void TestVTermCore::keysBecomeOneTypedChunkEach_data()
{
    QTest::addColumn<int>("kind");  // 0 key, 1 char
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("mods");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("Return") << 0 << int(VTERM_KEY_ENTER) << 0 << QByteArray("\r");
    QTest::newRow("Up") << 0 << int(VTERM_KEY_UP) << 0 << QByteArray("\x1b[A");
    QTest::newRow("Backspace") << 0 << int(VTERM_KEY_BACKSPACE) << 0 << QByteArray("\x7f");
    QTest::newRow("Shift-Tab") << 0 << int(VTERM_KEY_TAB) << int(VTERM_MOD_SHIFT) << QByteArray("\x1b[Z");
    QTest::newRow("letter") << 1 << int('a') << 0 << QByteArray("a");
    QTest::newRow("Alt sends ESC prefix") << 1 << int('b') << int(VTERM_MOD_ALT) << QByteArray("\x1b" "b");
    QTest::newRow("Ctrl-C") << 1 << int('c') << int(VTERM_MOD_CTRL) << QByteArray("\x03");
    QTest::newRow("Ctrl-J is a line feed") << 1 << int('j') << int(VTERM_MOD_CTRL) << QByteArray("\n");
    // Ctrl keeps the low five bits of the letter: u is 0x75, which gives 0x15. Alt then puts ESC
    // in front of that byte.
    QTest::newRow("Ctrl-Alt-U") << 1 << int('u') << int(VTERM_MOD_CTRL | VTERM_MOD_ALT) << QByteArray("\x1b\x15");
    // Built from a count and a character, since a "\0" literal would be measured up to its first
    // NUL and give an empty array.
    QTest::newRow("Ctrl-Space") << 1 << int(' ') << int(VTERM_MOD_CTRL) << QByteArray(1, '\0');
    QTest::newRow("non-ASCII") << 1 << int(0x00E9) << 0 << QByteArray("\xc3\xa9");
}

void TestVTermCore::keysBecomeOneTypedChunkEach()
{
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(int, mods);
    QFETCH(QByteArray, expected);
    Fixture f;
    if (kind == 0)
        f.core.typeKey(VTermKey(code), VTermModifier(mods));
    else
        f.core.typeChar(char32_t(code), VTermModifier(mods));
    // One key press must be one callback, even where it makes two bytes. If ESC and the letter of
    // Alt-b came separately, the first chunk would look like a press of Escape.
    QCOMPARE(f.typed.size(), size_t(1));
    QCOMPARE(bytes(f.typed[0]), expected);
    QVERIFY(f.replies.empty());
}

void TestVTermCore::mouseAndFocusReportsAreNotTyping()
{
    Fixture f;
    // Turns on click reports (1000), their SGR form (1006) and focus reports (1004). Without these
    // modes the calls below would have nothing to send.
    f.feed("\x1b[?1000h\x1b[?1006h\x1b[?1004h");
    QCOMPARE(f.core.mouseMode(), VTermCore::MouseMode::click);
    // The button call takes no position, so the pointer has to be moved first. The move itself
    // sends nothing in click mode; the press then reports row 1, column 2 as 3;2, column first and
    // counted from 1.
    f.core.mouseMove(1, 2, VTERM_MOD_NONE);
    f.core.mouseButton(1, true, VTERM_MOD_NONE);
    f.core.focusChanged(true);
    QVERIFY(f.typed.empty());
    QCOMPARE(bytes(f.replies), QByteArray("\x1b[<0;3;2M\x1b[I"));
}

void TestVTermCore::cursorAndModes()
{
    Fixture f;
    // Hides the cursor, selects shape 6, a bar that doesn't blink, and moves to row 3, column 4,
    // which the core reports as 2 and 3 because it counts from 0.
    f.feed("\x1b[?25l\x1b[6 q\x1b[3;4H");
    const auto c = f.core.cursor();
    QVERIFY(!c.visible);
    QCOMPARE(c.shape, VTermCore::CursorShape::bar);
    QVERIFY(!c.blink);
    QCOMPARE(c.row, 2);
    QCOMPARE(c.col, 3);
    f.feed("\x1b[?25h\x1b[?5h");
    QVERIFY(f.core.cursor().visible);
    QVERIFY(f.core.isReverseVideo());
}

void TestVTermCore::bellAndTitle()
{
    Fixture f;
    QString title;
    f.core.onTitle = [&](const QString &t) { title = t; };
    f.feed("\x07\x1b]2;w\xc3\xa9rk\x07");
    // The input has two BEL bytes, but the second one ends the title string and must not ring.
    QCOMPARE(f.bells, 1);
    QCOMPARE(title, QString::fromUtf8("w\xc3\xa9rk"));
    QCOMPARE(f.core.title(), title);
}

void TestVTermCore::linksFollowTheirCells()
{
    Fixture f(3, 10);
    const QString url = QStringLiteral("https://example.test/a");
    f.feed("a");
    // The open link applies to text written while it is set, so "a" before it and "b" after it
    // stay unlinked. An empty QString closes it.
    f.core.setOpenLink(url);
    f.feed("link");
    f.core.setOpenLink(QString());
    f.feed("b");
    // Draws the first seven columns of a line as a string, L for a linked cell and a dot for key
    // 0, so a shifted link shows up clearly in a failed comparison.
    auto keysOf = [&](int line) {
        QString s;
        for (int c = 0; c < 7; ++c)
            s += f.core.linkAt(line, c) ? QLatin1Char('L') : QLatin1Char('.');
        return s;
    };
    QCOMPARE(keysOf(0), QStringLiteral(".LLLL.."));
    QCOMPARE(f.core.linkUrl(f.core.linkAt(0, 1)), url);

    // An inserted line above moves the link down with its text.
    f.feed("\x1b[1;1H\x1b[L");
    QCOMPARE(keysOf(0), QStringLiteral("......."));
    QCOMPARE(keysOf(1), QStringLiteral(".LLLL.."));

    // Scrolled into history and back again on a taller screen.
    f.feed("\x1b[3;1H\r\n\r\n");
    // From the bottom of three rows, two line feeds push out the inserted blank line and then the
    // linked one, which leaves "alinkb" as the newest history line.
    QCOMPARE(f.core.lineText(-1), QStringLiteral("alinkb"));
    QCOMPARE(keysOf(-1), QStringLiteral(".LLLL.."));
    f.core.resize(5, 10);
    QCOMPARE(f.core.lineText(1), QStringLiteral("alinkb"));
    QCOMPARE(keysOf(1), QStringLiteral(".LLLL.."));
    // Shorter again: the top rows leave for history with their links.
    f.core.resize(2, 10);
    // Counts from the oldest line, which is the blank one, so "alinkb" sits one after it however
    // many rows the resize moved.
    QCOMPARE(f.core.lineText(-f.core.historySize() + 1), QStringLiteral("alinkb"));
    QCOMPARE(keysOf(-f.core.historySize() + 1), QStringLiteral(".LLLL.."));

    // Overwriting and erasing clear the keys; the alternate screen has its own.
    Fixture g(3, 10);
    g.core.setOpenLink(url);
    g.feed("xxxx");
    g.core.setOpenLink(QString());
    g.feed("\x1b[1;1Hyy");
    // The two y were written with no link open, so they clear the keys of the cells they replace,
    // while the untouched x cells keep theirs.
    QCOMPARE(g.core.linkAt(0, 0), uint16_t(0));
    QVERIFY(g.core.linkAt(0, 2) != 0);
    g.feed("\x1b[?1049h");
    QCOMPARE(g.core.linkAt(0, 2), uint16_t(0));
    g.feed("\x1b[?1049l");
    QVERIFY(g.core.linkAt(0, 2) != 0);
    // Leaving the alternate screen puts the cursor back on row 0, so this erase hits the row that
    // still has linked cells.
    g.feed("\x1b[2K");
    QCOMPARE(g.core.linkAt(0, 2), uint16_t(0));
}

void TestVTermCore::randomOutputResizesAndLinksStayConsistent()
{
    // Fragments of what programs print, glued at random, with resizes and
    // links in between: every read stays in range and the text stays whole.
    static const char *const pieces[] = {
        "hello ", "\r\n", "\n", "\x1b[2J", "\x1b[K", "\x1b[5;3H", "\x1b[L", "\x1b[M", "\x1b[3P", "\x1b[4@",
        "\x1b[?1049h", "\x1b[?1049l", "\x1b[2;5r", "\x1b[r", "\x1b[S", "\x1b[T", "\x1b[31;44m", "\x1b[m",
        "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "e\xcc\x81", "\t", "\x1b[", "\x1b]8;;x\x07", "\xe4", "\x1b[?25l",
        "\x1b" "7", "\x1b" "8", "\x1bM", "\x1b[100C", "\x1b[100B", "\x1b[?2004h", "\x1b[6n", "wrapwrapwrapwrap",
    };
    // A fixed seed makes each run produce the same sequence, so a failure can be repeated. Some
    // pieces are cut short on purpose, such as a bare ESC [ or the lead byte 0xE4, and run into
    // whatever piece comes next.
    std::mt19937 rng(7);
    Fixture f(6, 12, 50);
    std::vector<VTermCore::Cell> row;
    for (int step = 0; step < 3000; ++step) {
        std::string chunk;
        // Counts down to 0 inclusive, so a chunk has one to six pieces.
        for (int k = int(rng() % 6); k >= 0; --k)
            chunk += pieces[rng() % std::size(pieces)];
        f.feed(chunk);
        // In about one step of twenty each, the screen is resized to 1-30 rows and 1-60 columns, a
        // link is opened, or the link is closed. The other steps just feed output.
        switch (rng() % 20) {
        case 0: {
            const int r = 1 + int(rng() % 30);
            const int c = 1 + int(rng() % 60);
            f.core.resize(r, c);
            break;
        }
        case 1: f.core.setOpenLink(QStringLiteral("https://x.test/%1").arg(rng() % 5)); break;
        case 2: f.core.setOpenLink(QString()); break;
        default: break;
        }
        for (int line = -f.core.historySize(); line < f.core.rows(); ++line) {
            f.core.readLine(line, row);
            // Compared with the core's own column count and not the requested one, because a
            // request for one column gives a screen of two.
            QCOMPARE(int(row.size()), f.core.cols());
            for (int c = 0; c < f.core.cols(); ++c) {
                const uint16_t key = f.core.linkAt(line, c);
                // Key 0 means no link. Any other key still held by a cell must lead to a URL,
                // including keys of lines that have moved into history.
                QVERIFY(key == 0 || !f.core.linkUrl(key).isEmpty());
            }
        }
        const auto cur = f.core.cursor();
        QVERIFY(cur.row >= 0 && cur.row < f.core.rows() && cur.col >= 0 && cur.col < f.core.cols());
        QVERIFY(f.core.historySize() <= 50);
    }
    // Tests for null and not for empty, since random erases may leave nothing but blank lines.
    QVERIFY(!f.core.text(-f.core.historySize(), 0, f.core.rows() - 1, f.core.cols()).isNull());
}

QTEST_GUILESS_MAIN(TestVTermCore)
#include "tst_vtermcore.moc"
