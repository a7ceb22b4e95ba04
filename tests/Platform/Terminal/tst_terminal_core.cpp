// The libghostty VT core behind the TerminalEmulator interface, the output
// tap, and the key bindings of a terminal configuration. No threads: the
// core is called from this test's thread only.
#include "Platform/Terminal/Ghostty/GhosttyCore.h"
#include "Platform/Terminal/OutputTap.h"
#include "Platform/Terminal/TerminalConfig.h"

#include <QTest>

#include <functional>
#include <memory>
#include <random>

using namespace lindric;

// Qt Test stores column values as QVariants, so types used in addColumn and QFETCH have to be
// declared as metatypes.
Q_DECLARE_METATYPE(TerminalKey)
Q_DECLARE_METATYPE(std::function<void(lindric::GhosttyCore &)>)

namespace {
// A failed QVERIFY returns from this helper only. The failure is recorded, but the calling test
// goes on.
void feed(GhosttyCore &core, const QByteArray &bytes)
{
    QVERIFY(core.feed(bytes.constData(), size_t(bytes.size())));
}

// Gives each letter a random 24-bit colour of its own, so nearly every cell needs a separate
// style. That fills the instance's memory much faster than plain text of the same length.
QByteArray styleDiverse(size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray out;
    // The loop stops after passing the limit, and one step adds at most 22 bytes, so the spare 64
    // avoid a reallocation at the end.
    out.reserve(qsizetype(bytes + 64));
    while (size_t(out.size()) < bytes) {
        out += "\x1b[38;2;" + QByteArray::number(rng() % 256) + ';' + QByteArray::number(rng() % 256) + ';'
            + QByteArray::number(rng() % 256) + "m" + char('a' + rng() % 26);
        if (rng() % 100 == 0)
            out += "\r\n";
    }
    return out;
}
} // namespace

// No core or tap is kept between tests; each test that needs one builds its own, so the tests can
// run alone or in any order.
class TerminalCoreTest : public QObject {
    Q_OBJECT
private slots:
    void colouredTextAndWideCharactersLandInTheirCells();
    void graphemeClustersKeepAllTheirCodepoints();
    void historyKeepsLinesThatScrolledAway();
    void modesFollowTheProgram();
    void keysAreEncodedInTheProgramsModes_data();
    void keysAreEncodedInTheProgramsModes();
    void onlyCursorReportsAreAnsweredByTheCore();
    void oscLinksMapToTheirCells();
    void styleDiverseOutputRenewsTheInstanceAndKeepsTheScreen();
    void slowWritesRenewOnceForTheSameContent();
    void softWrapsAreMarkedOnTheRowThatWraps();
    void historyKeepsTenThousandLines_data();
    void historyKeepsTenThousandLines();
    void renewalKeepsWhatTheUserSees_data();
    void renewalKeepsWhatTheUserSees();
    void everyFailedCallRecovers_data();
    void everyFailedCallRecovers();
    void copiesOutsideTheInstanceMemoryAreRefused();
    void aTrapResetsTheTerminalAndSaysSo();
    void tapFindsQueriesAcrossReads();
    void tapAnswers_data();
    void tapAnswers();
    void bindingsParse_data();
    void bindingsParse();
};

void TerminalCoreTest::colouredTextAndWideCharactersLandInTheirCells()
{
    GhosttyCore core(20, 4);
    // The wide character fills cells 1 and 2, which puts T in cell 3, B in cell 4 and the cursor
    // in column 5. B keeps T's colours and adds bold and underline.
    feed(core, "\x1b[31mR\x1b[0m\xe4\xb8\xad\x1b[38;2;1;2;3;48;5;4mT\x1b[1;4mB");
    TerminalSnapshot s;
    core.snapshot(s, 0, true);
    QCOMPARE(s.columns, 20);
    QCOMPARE(s.rows, 4);
    const auto &cells = s.lines[0].cells;
    QCOMPARE(cells[0].codepoint, U'R');
    QCOMPARE(cells[0].foreground, TerminalColor::fromPalette(1));
    QCOMPARE(cells[0].background, TerminalColor::background());
    QCOMPARE(cells[1].codepoint, U'中');
    QCOMPARE(cells[1].width, 2);
    QCOMPARE(cells[1].foreground, TerminalColor::foreground());
    // Width 0 marks the second half of a wide character. It adds nothing to the row's text, as the
    // last check shows.
    QCOMPARE(cells[2].width, 0);
    QCOMPARE(cells[3].codepoint, U'T');
    QCOMPARE(cells[3].foreground, TerminalColor::fromRgb(0x010203));
    QCOMPARE(cells[3].background, TerminalColor::fromPalette(4));
    QCOMPARE(cells[4].flags & (TerminalCellFlag::bold | TerminalCellFlag::underline), TerminalCellFlag::bold | TerminalCellFlag::underline);
    QCOMPARE(s.cursor.column, 5);
    QCOMPARE(s.cursor.row, 0);
    QCOMPARE(s.lines[0].text(), QStringLiteral("R中TB"));
}

void TerminalCoreTest::graphemeClustersKeepAllTheirCodepoints()
{
    GhosttyCore core(20, 4);
    // The literal is split before "b" because a hex escape takes in all hex digits that follow,
    // and b is one of them.
    feed(core, "a\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" "b");
    TerminalSnapshot s;
    core.snapshot(s, 0, true);
    const auto &row = s.lines[0];
    // A thumb and its skin tone are two code points but one cluster, two cells wide. The full text
    // is stored under the cluster's first column, and "b" follows in cell 3.
    QCOMPARE(row.cells[1].width, 2);
    QCOMPARE(row.clusters.value(1), QString::fromUtf8("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"));
    QCOMPARE(row.cells[3].codepoint, U'b');
    QCOMPARE(row.text(), QString::fromUtf8("a\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" "b"));
}

void TerminalCoreTest::historyKeepsLinesThatScrolledAway()
{
    GhosttyCore core(10, 3);
    for (int i = 0; i < 10; ++i)
        feed(core, "line" + QByteArray::number(i) + "\r\n");
    // Ten lines that each end in a newline leave the cursor on an eleventh, empty row. Three of
    // the eleven rows are on the screen and eight are history.
    QCOMPARE(core.scrollbackLines(), 8);
    TerminalRow row;
    core.line(0, row);
    QCOMPARE(row.text(), QStringLiteral("line0"));
    // Line numbers run from the oldest history line on into the screen: 0 to 7 are history here,
    // and 8 is the first row of the screen.
    core.line(8, row);
    QCOMPARE(row.text(), QStringLiteral("line8"));
    TerminalSnapshot s;
    core.snapshot(s, 2, false);
    QCOMPARE(s.scrollOffset, 2);
    QCOMPARE(s.lines[0].text(), QStringLiteral("line6"));
    QCOMPARE(s.lines[2].text(), QStringLiteral("line8"));
    // An offset beyond the history is cut to its length, and the snapshot reports the offset
    // really used.
    core.snapshot(s, 100, false);
    QCOMPARE(s.scrollOffset, 8);
    QCOMPARE(s.lines[0].text(), QStringLiteral("line0"));
}

void TerminalCoreTest::modesFollowTheProgram()
{
    GhosttyCore core(20, 4);
    QCOMPARE(core.modes(), TerminalModes{});
    // In order: application cursor keys, bracketed paste, focus reports, mouse drag reports, SGR
    // mouse coordinates, hidden cursor, alternate screen.
    feed(core, "\x1b[?1h\x1b[?2004h\x1b[?1004h\x1b[?1002h\x1b[?1006h\x1b[?25l\x1b[?1049h");
    const TerminalModes m = core.modes();
    QVERIFY(m.applicationCursorKeys);
    QVERIFY(m.bracketedPaste);
    QVERIFY(m.focusReports);
    QCOMPARE(m.mouse, TerminalModes::Mouse::drag);
    QVERIFY(m.mouseSgr);
    QVERIFY(!m.cursorVisible);
    QVERIFY(m.alternateScreen);
    // The numbers are those of a mode report: 1 is set, 2 is reset, 0 is not recognized. Mode 1000
    // stays reset although 1002 has turned mouse reports on.
    QCOMPARE(core.modeState(2004, false), 1);
    QCOMPARE(core.modeState(1000, false), 2);
    QCOMPARE(core.modeState(31337, false), 0);
}

void TerminalCoreTest::keysAreEncodedInTheProgramsModes_data()
{
    QTest::addColumn<QByteArray>("setup");
    // Keyboard protocol flags given to the core. Flag 1 asks for key codes that cannot be mistaken
    // for other input.
    QTest::addColumn<int>("kitty");
    QTest::addColumn<TerminalKey>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    using K = TerminalKey;
    QTest::newRow("letter") << QByteArray() << 0 << K::a << 0 << "a" << QByteArray("a");
    QTest::newRow("return") << QByteArray() << 0 << K::enter << 0 << "" << QByteArray("\r");
    QTest::newRow("backspace") << QByteArray() << 0 << K::backspace << 0 << "" << QByteArray("\x7f");
    QTest::newRow("tab") << QByteArray() << 0 << K::tab << 0 << "" << QByteArray("\t");
    QTest::newRow("shift tab") << QByteArray() << 0 << K::tab << int(TerminalMod::shift) << "" << QByteArray("\x1b[Z");
    QTest::newRow("escape") << QByteArray() << 0 << K::escape << 0 << "" << QByteArray("\x1b");
    QTest::newRow("ctrl c") << QByteArray() << 0 << K::c << int(TerminalMod::control) << "" << QByteArray("\x03");
    QTest::newRow("alt b") << QByteArray() << 0 << K::b << int(TerminalMod::alt) << "b" << QByteArray("\x1b" "b");
    QTest::newRow("up") << QByteArray() << 0 << K::up << 0 << "" << QByteArray("\x1b[A");
    QTest::newRow("up in application mode") << QByteArray("\x1b[?1h") << 0 << K::up << 0 << "" << QByteArray("\x1bOA");
    // The modifier number is one plus the modifier bits. Control is 4, which gives 5; shift is 1,
    // which gives the 2 in "13;2u" below.
    QTest::newRow("ctrl up") << QByteArray() << 0 << K::up << int(TerminalMod::control) << "" << QByteArray("\x1b[1;5A");
    QTest::newRow("f5") << QByteArray() << 0 << K::f5 << 0 << "" << QByteArray("\x1b[15~");
    // A lone escape byte could also be the start of a sequence, so with flag 1 the key gets a
    // sequence of its own. A plain letter is not ambiguous and stays as it is.
    QTest::newRow("kitty escape") << QByteArray() << 1 << K::escape << 0 << "" << QByteArray("\x1b[27u");
    QTest::newRow("kitty shift return") << QByteArray() << 1 << K::enter << int(TerminalMod::shift) << "" << QByteArray("\x1b[13;2u");
    QTest::newRow("kitty ctrl c") << QByteArray() << 1 << K::c << int(TerminalMod::control) << "" << QByteArray("\x1b[99;5u");
    QTest::newRow("kitty plain letter") << QByteArray() << 1 << K::a << 0 << "a" << QByteArray("a");
    const int ctrl = TerminalMod::control;
    const int ctrlShift = TerminalMod::control | TerminalMod::shift;
    QTest::newRow("ctrl [") << QByteArray() << 0 << K::bracketLeft << ctrl << "" << QByteArray("\x1b");
    QTest::newRow("ctrl backslash") << QByteArray() << 0 << K::backslash << ctrl << "" << QByteArray("\x1c");
    QTest::newRow("ctrl ]") << QByteArray() << 0 << K::bracketRight << ctrl << "" << QByteArray("\x1d");
    // Control with 6 gives the same byte with and without shift, as the next row shows.
    QTest::newRow("ctrl ^") << QByteArray() << 0 << K::digit6 << ctrlShift << "" << QByteArray("\x1e");
    QTest::newRow("ctrl 6") << QByteArray() << 0 << K::digit6 << ctrl << "" << QByteArray("\x1e");
    QTest::newRow("ctrl _") << QByteArray() << 0 << K::minus << ctrlShift << "" << QByteArray("\x1f");
    // The length is given because a literal read up to its first zero byte would make an empty
    // array.
    QTest::newRow("ctrl space") << QByteArray() << 0 << K::space << ctrl << "" << QByteArray("\0", 1);
    QTest::newRow("ctrl 2") << QByteArray() << 0 << K::digit2 << ctrl << "" << QByteArray("\0", 1);
    // Alt puts an escape byte before the key's own byte, which here is an escape too.
    QTest::newRow("alt ctrl [") << QByteArray() << 0 << K::bracketLeft << (ctrl | int(TerminalMod::alt)) << ""
                                << QByteArray("\x1b\x1b");
    QTest::newRow("kitty ctrl [") << QByteArray() << 1 << K::bracketLeft << ctrl << "" << QByteArray("\x1b[91;5u");
}

void TerminalCoreTest::keysAreEncodedInTheProgramsModes()
{
    QFETCH(QByteArray, setup);
    QFETCH(int, kitty);
    QFETCH(TerminalKey, key);
    QFETCH(int, mods);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    GhosttyCore core(20, 4);
    feed(core, setup);
    core.setKittyKeyboardFlags(uint8_t(kitty));
    TerminalKeyEvent event;
    event.key = key;
    event.mods = uint8_t(mods);
    event.text = text;
    // Works out the character of the key without shift from its place after TerminalKey::a, so the
    // letters must follow one another in the enum. K::c is two after K::a and gives 'c', the 99 in
    // "99;5u".
    const int k = int(key);
    if (k >= int(TerminalKey::a) && k <= int(TerminalKey::z))
        event.unshifted = char32_t('a' + k - int(TerminalKey::a));
    // The bracket is outside the letter range and needs its character set by hand; it is the 91 in
    // "91;5u".
    if (key == TerminalKey::bracketLeft)
        event.unshifted = U'[';
    QCOMPARE(core.encodeKey(event), bytes);
}

void TerminalCoreTest::onlyCursorReportsAreAnsweredByTheCore()
{
    GhosttyCore core(20, 4);
    // Asks for the cursor position and for the two kinds of device attributes. "ab" leaves the
    // cursor at row 1, column 3, counted from 1. The attribute requests get nothing from the core;
    // OutputTap::answer makes those replies.
    feed(core, "ab\x1b[6n\x1b[c\x1b[>c");
    QCOMPARE(core.takeResponses(), QByteArray("\x1b[1;3R"));
    // Taking the responses empties them, so an answer is not sent twice.
    QCOMPARE(core.takeResponses(), QByteArray());
}

void TerminalCoreTest::oscLinksMapToTheirCells()
{
    GhosttyCore core(30, 4);
    OutputTap tap;
    const QByteArray text = "see \x1b]8;;https://one.example\x1b\\one\x1b]8;;\x1b\\ and \x1b]8;id=2;file:///tmp/x\x07two\x1b]8;;\x07.";
    // Feed up to each link sequence and tell the core, as the session does.
    size_t done = 0;
    // The order matters: the core first gets the bytes up to the end of the link sequence and is
    // then told the link, so the link applies to the text that comes next. Setting it earlier
    // would also mark the text before the sequence.
    for (const OutputQuery &q : tap.scan(text.constData(), size_t(text.size()))) {
        QVERIFY(core.feed(text.constData() + done, q.end - done));
        done = q.end;
        if (q.kind == OutputQuery::Kind::link)
            core.setOpenLink(q.link);
    }
    // What follows the last link sequence is still to be fed, here the full stop.
    QVERIFY(core.feed(text.constData() + done, size_t(text.size()) - done));
    TerminalSnapshot s;
    core.snapshot(s, 0, true);
    // The row reads "see one and two.": "one" is in cells 4 to 6, "two" in 12 to 14 and the full
    // stop in 15. A cell holds a number that leads to the address in the snapshot's links, and 0
    // means no link.
    const auto &cells = s.lines[0].cells;
    QCOMPARE(cells[3].link, 0);
    QVERIFY(cells[4].link != 0);
    QCOMPARE(s.links.value(cells[4].link), QStringLiteral("https://one.example"));
    QCOMPARE(cells[6].link, cells[4].link);
    QCOMPARE(cells[7].link, 0);
    QCOMPARE(s.links.value(cells[12].link), QStringLiteral("file:///tmp/x"));
    QCOMPARE(cells[15].link, 0);
}

void TerminalCoreTest::styleDiverseOutputRenewsTheInstanceAndKeepsTheScreen()
{
    GhosttyCoreOptions options;
    // 16 MiB. The output below is at most eight rounds of 1 MiB and stops at the first renewal.
    options.memoryBound = 16u << 20;
    options.scrollbackLines = 1000;  // history small enough for the bound to hold
    options.slowWrite = std::chrono::hours(1);  // only memory renews here
    GhosttyCore core(120, 40, options);
    size_t peak = 0;
    for (unsigned round = 0; round < 8 && core.renewals() == 0; ++round) {
        const QByteArray chunk = styleDiverse(1 << 20, round);
        for (qsizetype at = 0; at < chunk.size() && core.renewals() == 0; at += 65536) {
            // Measured before each write, because a write that sets off a renewal leaves the
            // smaller memory of the new instance behind.
            peak = std::max(peak, core.memoryUsage());
            QVERIFY(core.feed(chunk.constData() + at, size_t(std::min<qsizetype>(65536, chunk.size() - at))));
        }
    }
    QVERIFY(core.renewals() >= 1);
    // A renewal far below the bound would also end the loop, so this checks that memory had really
    // grown first.
    QVERIFY(peak >= options.memoryBound / 2);
    // Starts a fresh row and clears it, so that the row holds nothing but these words.
    feed(core, "\r\n\x1b[2K\x1b[32mlast words\x1b[0m");
    QVERIFY2(core.memoryUsage() < peak, qPrintable(QStringLiteral("%1 >= %2").arg(core.memoryUsage()).arg(peak)));
    TerminalSnapshot s;
    core.snapshot(s, 0, true);
    const auto &row = s.lines[size_t(s.cursor.row)];
    QCOMPARE(row.text(), QStringLiteral("last words"));
    QCOMPARE(row.cells[0].foreground, TerminalColor::fromPalette(2));
    QVERIFY(core.scrollbackLines() > 0);
    // History in thousands of distinct colours came along as text only.
    TerminalRow oldest;
    core.line(0, oldest);
    QVERIFY(!oldest.text().isEmpty());
    QCOMPARE(oldest.cells[0].foreground, TerminalColor::foreground());
}

void TerminalCoreTest::slowWritesRenewOnceForTheSameContent()
{
    // Every write looks slow on this clock, as on a machine busy elsewhere
    // when wall time was measured.
    GhosttyCoreOptions options;
    // Held by a shared pointer so that all copies of the clock function advance the same time.
    // Each reading is one second later than the one before, which makes any measured write last at
    // least a second.
    auto now = std::make_shared<std::chrono::nanoseconds>(0);
    options.cpuClock = [now] { return *now += std::chrono::seconds(1); };
    GhosttyCore core(80, 10, options);
    QByteArray lines;
    // About 2 MiB of lines in one colour. This output is not costly in itself; only the clock
    // makes it look so.
    for (int i = 0; lines.size() < (2 << 20); ++i)
        lines += "\x1b[32mbuild step " + QByteArray::number(i) + "\x1b[0m done\r\n";
    for (qsizetype at = 0; at < lines.size(); at += 65536)
        feed(core, lines.mid(at, 65536));
    // At most one renewal for each MiB of new output.
    QVERIFY2(core.renewals() >= 1 && core.renewals() <= 1 + int(lines.size() >> 20), QByteArray::number(core.renewals()));
    // A renewal for slowness is not a failure, so it must not count as a reset.
    QCOMPARE(core.resets(), 0);
    // History kept its colours through the renewals.
    QVERIFY(core.scrollbackLines() >= 10000);
    TerminalRow row;
    core.line(0, row);
    QVERIFY(row.text().startsWith(QStringLiteral("build step ")));
    QCOMPARE(row.cells[0].foreground, TerminalColor::fromPalette(2));
    // The last cell is the "e" of "done", written after the colour was switched off. All
    // characters are one cell wide, so text positions and cell positions agree here.
    QCOMPARE(row.cells[row.text().size() - 1].foreground, TerminalColor::foreground());
}

void TerminalCoreTest::softWrapsAreMarkedOnTheRowThatWraps()
{
    GhosttyCore core(80, 5);
    feed(core, QByteArray(300, 'x') + "\r\nnext\r\n" + QByteArray(80, 'y') + "\r\nlast");
    // 300 characters take four rows, then "next", 80 y's and "last": the
    // first two rows are history.
    QCOMPARE(core.scrollbackLines(), 2);
    // 300 characters on 80 columns are three full rows and one of 60, and only the three go on in
    // the next row. The 80 y's fill their row exactly, but a line break follows, so that row is
    // not marked as wrapped.
    const bool expected[] = {true, true, true, false, false, false, false};
    TerminalRow row;
    for (int i = 0; i < 7; ++i) {
        core.line(i, row);
        QVERIFY2(row.wrapped == expected[i], qPrintable(QStringLiteral("line %1").arg(i)));
    }
    TerminalSnapshot s;
    core.snapshot(s, 0, true);
    QVERIFY(s.lines[0].wrapped);
    QVERIFY(!s.lines[1].wrapped);
    QVERIFY(!s.lines[2].wrapped);
}

void TerminalCoreTest::historyKeepsTenThousandLines_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("widenedTo");  // 0: never resized
    QTest::newRow("80 columns") << 80 << 0;
    QTest::newRow("240 columns") << 240 << 0;
    QTest::newRow("widened from 80 to 240") << 80 << 240;
}

void TerminalCoreTest::historyKeepsTenThousandLines()
{
    QFETCH(int, columns);
    QFETCH(int, widenedTo);
    GhosttyCore core(columns, 40);
    if (widenedTo) {
        // Something is written at the old width first, so the resize meets a terminal already in
        // use. The history limit must then hold at the new width.
        feed(core, "before\r\n");
        core.resize(widenedTo, 40);
    }
    QByteArray text;
    // Half the starting width in dots plus at most eleven characters stays below one row, so 15000
    // lines take 15000 rows and none of them wraps.
    for (int i = 0; i < 15000; ++i)
        text += "line " + QByteArray::number(i) + ' ' + QByteArray(columns / 2, '.') + "\r\n";
    for (qsizetype at = 0; at < text.size(); at += 65536)
        feed(core, text.mid(at, 65536));
    QVERIFY2(core.scrollbackLines() >= 10000, QByteArray::number(core.scrollbackLines()));
    // The memory figure is printed for the reader and not checked.
    qInfo("%d columns: %d lines of history in %.1f MB", widenedTo ? widenedTo : columns, core.scrollbackLines(),
          double(core.memoryUsage()) / 1e6);
}

void TerminalCoreTest::renewalKeepsWhatTheUserSees_data()
{
    QTest::addColumn<bool>("alternate");
    QTest::newRow("primary screen") << false;
    QTest::newRow("full-screen program") << true;
}

void TerminalCoreTest::renewalKeepsWhatTheUserSees()
{
    QFETCH(bool, alternate);
    GhosttyCore core(40, 10);
    QByteArray shell;
    // Colours go round from 31 to 36, so a lost or shifted colour shows up in the comparison.
    for (int i = 0; i < 30; ++i)
        shell += "\x1b[3" + QByteArray::number(1 + i % 6) + "mshell line " + QByteArray::number(i) + "\x1b[0m\r\n";
    shell += QByteArray(90, 'w') + "\r\n$ ";
    feed(core, shell);
    // A program with a fixed header and footer around a scrolling region,
    // origin mode, no autowrap, a pen of its own and a hidden cursor.
    QByteArray program = "\x1b[1;1H\x1b[2K\x1b[44mheader\x1b[0m\x1b[10;1H\x1b[2Kfooter\x1b[2;9r\x1b[?6h\x1b[?7l\x1b[?25l"
                         "\x1b[?2004h\x1b[4;3H\x1b[1;32m";
    // Switching first keeps the shell's screen and history aside while the program draws. Without
    // it the program draws over the shell's own screen.
    if (alternate)
        program = "\x1b[?1049h" + program;
    feed(core, program);

    // Collects history and screen in one list, each row with its cells, so the comparison covers
    // far more than the visible text.
    auto everything = [&] {
        std::vector<TerminalRow> rows;
        TerminalRow row;
        for (int i = 0; i < core.scrollbackLines() + core.rows(); ++i) {
            core.line(i, row);
            rows.push_back(row);
        }
        return rows;
    };
    TerminalSnapshot before;
    core.snapshot(before, 0, true);
    const auto linesBefore = everything();
    const TerminalModes modesBefore = core.modes();
    core.renewForTesting();
    QCOMPARE(core.renewals(), 1);
    // A renewal that failed would end in a reset, which clears the screen, so both counters are
    // checked.
    QCOMPARE(core.resets(), 0);
    TerminalSnapshot after;
    core.snapshot(after, 0, true);
    QCOMPARE(everything(), linesBefore);
    QCOMPARE(after.cursor, before.cursor);
    QCOMPARE(core.modes(), modesBefore);
    // Origin mode (6) must still be on and autowrap (7) still off in the new instance.
    QCOMPARE(core.modeState(6, false), 1);
    QCOMPARE(core.modeState(7, false), 2);

    // The region scrolls between header and footer; the pen and origin mode hold.
    QByteArray more;
    for (int i = 0; i < 12; ++i)
        more += "\r\nrow " + QByteArray::number(i);
    // With origin mode on, rows count from the top of the region, so row 8 is the ninth row of the
    // screen, the region's last. Each line break there scrolls the region, and "row 11" ends up at
    // index 8, above the footer.
    feed(core, "\x1b[8;1Hpen" + more);
    core.snapshot(after, 0, true);
    QCOMPARE(after.lines[0].text(), QStringLiteral("header"));
    QCOMPARE(after.lines[0].cells[0].background, TerminalColor::fromPalette(4));
    QCOMPARE(after.lines[9].text(), QStringLiteral("footer"));
    QCOMPARE(after.lines[8].text(), QStringLiteral("row 11"));
    // No colour was sent since the renewal, so green and bold can come only from the pen that was
    // carried over.
    QCOMPARE(after.lines[8].cells[0].foreground, TerminalColor::fromPalette(2));
    QVERIFY(after.lines[8].cells[0].flags & TerminalCellFlag::bold);
    // Autowrap is off: a long line stays on its row.
    feed(core, "\r\n" + QByteArray(60, 'z'));
    core.snapshot(after, 0, true);
    // The 60 characters stop at the fortieth column, where the later ones overwrite one another.
    QCOMPARE(after.lines[8].text(), QString(40, QLatin1Char('z')));

    if (alternate) {
        // Leaving the program shows the shell as it was, history included.
        feed(core, "\x1b[?1049l");
        TerminalRow row;
        core.line(0, row);
        QCOMPARE(row.text(), QStringLiteral("shell line 0"));
        QCOMPARE(row.cells[0].foreground, TerminalColor::fromPalette(1));
        const int history = core.scrollbackLines();
        // The shell wrote 30 lines, three rows for the 90 w's and the prompt: 34 rows, of which
        // ten are on the screen. The prompt is therefore screen row 9 and the first row of w's is
        // screen row 6.
        QCOMPARE(history, 24);
        core.line(history + 9, row);
        QCOMPARE(row.text(), QStringLiteral("$ "));
        core.line(history + 6, row);
        QVERIFY(row.wrapped);  // the long line still copies as one
    }
}

void TerminalCoreTest::everyFailedCallRecovers_data()
{
    using Operation = std::function<void(GhosttyCore &)>;
    QTest::addColumn<Operation>("operation");
    QTest::newRow("feed") << Operation([](GhosttyCore &c) { c.feed("more", 4); });
    QTest::newRow("resize") << Operation([](GhosttyCore &c) { c.resize(50, 6); });
    QTest::newRow("modes") << Operation([](GhosttyCore &c) { c.modes(); });
    QTest::newRow("snapshot") << Operation([](GhosttyCore &c) {
        TerminalSnapshot s;
        c.snapshot(s, 0, true);
    });
    QTest::newRow("snapshot of history") << Operation([](GhosttyCore &c) {
        TerminalSnapshot s;
        // The text fed beforehand takes eight rows on a five-row screen, so an offset of 3 reaches
        // the oldest line.
        c.snapshot(s, 3, true);
    });
    QTest::newRow("history line") << Operation([](GhosttyCore &c) {
        TerminalRow row;
        c.line(1, row);
    });
    QTest::newRow("screen line") << Operation([](GhosttyCore &c) {
        TerminalRow row;
        // The second row of the screen, numbered after the history. With the row above, both sides
        // of the border are tried.
        c.line(c.scrollbackLines() + 1, row);
    });
    QTest::newRow("responses") << Operation([](GhosttyCore &c) {
        // The cursor request comes first so that there is an answer to fetch. A trap may strike in
        // either of the two calls.
        c.feed("\x1b[6n", 4);
        c.takeResponses();
    });
    QTest::newRow("key") << Operation([](GhosttyCore &c) {
        TerminalKeyEvent key;
        key.key = TerminalKey::a;
        key.text = QStringLiteral("a");
        key.unshifted = U'a';
        c.encodeKey(key);
    });
    QTest::newRow("link") << Operation([](GhosttyCore &c) { c.setOpenLink(QStringLiteral("https://example.com")); });
    QTest::newRow("renewal") << Operation([](GhosttyCore &c) { c.renewForTesting(); });
}

void TerminalCoreTest::everyFailedCallRecovers()
{
    using Operation = std::function<void(GhosttyCore &)>;
    QFETCH(Operation, operation);
    // A trap at each call the operation makes into the instance in turn,
    // until it makes no more.
    for (int call = 1;; ++call) {
        // Stops the test if the trap count never runs out.
        QVERIFY(call < 2000);
        // A new core for each position, so that one trap cannot influence the next and a single
        // reset is expected each time.
        GhosttyCore core(40, 5);
        feed(core, "\x1b[31mgrapheme a\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\x1b[0m\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\nbefore");
        core.trapAfterCallsForTesting(call);
        operation(core);
        // Zero disarms the trap and returns what was left of the count. If something is left, the
        // trap did not go off. An operation with five calls passes with 1 to 5 and leaves the loop
        // at 6.
        if (core.trapAfterCallsForTesting(0) > 0)
            break;  // the operation made fewer calls: each of them was tried
        // No reset would mean that the failure went unnoticed; more than one, that it was not over
        // after the first.
        QVERIFY2(core.resets() == 1, qPrintable(QStringLiteral("call %1 went on with the failed instance").arg(call)));
        TerminalSnapshot s;
        core.snapshot(s, 0, true);
        QVERIFY(s.lines[0].text().startsWith(QStringLiteral("[The terminal was reset")));
        feed(core, "after");
        core.snapshot(s, 0, false);
        // Compares the end of the row only, since other text may stand before it.
        QVERIFY(s.lines[s.cursor.row].text().endsWith(QStringLiteral("after")));
    }
}

void TerminalCoreTest::copiesOutsideTheInstanceMemoryAreRefused()
{
    GhosttyCore core(40, 5);
    feed(core, "before");
    core.misplaceInputForTesting();
    // Called directly because the helper above demands success, and here the write must report
    // failure. The bytes are not written elsewhere; the core resets as it does after a trap.
    QVERIFY(!core.feed("after", 5));
    QCOMPARE(core.resets(), 1);
    TerminalSnapshot s;
    core.snapshot(s, 0, true);
    QVERIFY(s.lines[0].text().startsWith(QStringLiteral("[The terminal was reset")));
}

void TerminalCoreTest::aTrapResetsTheTerminalAndSaysSo()
{
    GhosttyCore core(60, 4);
    feed(core, "before the fault");
    core.trapForTesting();
    QCOMPARE(core.resets(), 1);
    TerminalSnapshot s;
    core.snapshot(s, 0, true);
    QCOMPARE(s.lines[0].text(), QStringLiteral("[The terminal was reset after an internal error.]"));
    feed(core, "after");
    core.snapshot(s, 0, false);
    // The notice takes the first row, and new output starts on the one below it.
    QCOMPARE(s.lines[1].text(), QStringLiteral("after"));
    // Modes set by the program are gone too, back to those of a new terminal.
    QCOMPARE(core.modes(), TerminalModes{});
}

void TerminalCoreTest::tapFindsQueriesAcrossReads()
{
    OutputTap tap;
    // The read ends in the middle of a sequence, so nothing is found yet, but the tap has to
    // remember what it saw.
    QVERIFY(tap.scan("x\x1b[", 3).empty());
    auto found = tap.scan("?u\x1b]11", 6);
    QCOMPARE(found.size(), size_t(1));
    QCOMPARE(found[0].kind, OutputQuery::Kind::kittyKeyboard);
    // The position counts from the start of the current read, not of the sequence: the query ends
    // after "?u". A caller can thus cut its own buffer there.
    QCOMPARE(found[0].end, size_t(2));
    found = tap.scan(";?\x1b\\", 4);
    QCOMPARE(found.size(), size_t(1));
    QCOMPARE(found[0].kind, OutputQuery::Kind::colour);
    QCOMPARE(found[0].value, 11);
    // The terminator is noted because the reply has to end in the same way.
    QVERIFY(found[0].stTerminator);
    // Keyboard protocol state follows pushes, sets and pops.
    tap.scan("\x1b[>1u\x1b[>3u", 10);
    QCOMPARE(tap.kittyFlags(), 3);
    // Mode 2 adds the given bits to those already set: 3 | 8 = 11.
    tap.scan("\x1b[=8;2u", 7);
    QCOMPARE(tap.kittyFlags(), 11);
    // One pop drops the 11 and brings back the 1 pushed first.
    tap.scan("\x1b[<u", 4);
    QCOMPARE(tap.kittyFlags(), 1);
    // Popping more entries than there are empties the stack and leaves 0.
    tap.scan("\x1b[<5u", 5);
    QCOMPARE(tap.kittyFlags(), 0);
    tap.scan("\x1b[>4;2m", 7);
    QVERIFY(tap.modifyOtherKeys());
    tap.scan("\x1b[>4;0m", 7);
    QVERIFY(!tap.modifyOtherKeys());
    // Clipboard reads and title reports are never answered.
    QVERIFY(tap.scan("\x1b]52;c;?\x07\x1b[21t", 14).empty());
}

void TerminalCoreTest::tapAnswers_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("DA1") << QByteArray("\x1b[c") << QByteArray("\x1b[?62;22c");
    QTest::newRow("DA1 zero") << QByteArray("\x1b[0c") << QByteArray("\x1b[?62;22c");
    QTest::newRow("DA2") << QByteArray("\x1b[>c") << QByteArray("\x1b[>1;10;0c");
    QTest::newRow("XTVERSION") << QByteArray("\x1b[>q") << QByteArray("\x1bP>|Ostrel 1.0\x1b\\");
    // Each colour byte is doubled to four hex digits: 0x11 becomes 1111. The reply ends in BEL or
    // in ST, as its query did.
    QTest::newRow("foreground BEL") << QByteArray("\x1b]10;?\x07") << QByteArray("\x1b]10;rgb:1111/2222/3333\x07");
    QTest::newRow("background ST") << QByteArray("\x1b]11;?\x1b\\") << QByteArray("\x1b]11;rgb:4444/5555/6666\x1b\\");
    QTest::newRow("cursor") << QByteArray("\x1b]12;?\x07") << QByteArray("\x1b]12;rgb:7777/8888/9999\x07");
    // The 1 in the reply is the mode state that tapAnswers passes in, not something the tap found
    // out.
    QTest::newRow("DECRQM private") << QByteArray("\x1b[?2004$p") << QByteArray("\x1b[?2004;1$y");
    QTest::newRow("DECRQM ansi") << QByteArray("\x1b[4$p") << QByteArray("\x1b[4;1$y");
    QTest::newRow("kitty query") << QByteArray("\x1b[?u") << QByteArray("\x1b[?0u");
}

void TerminalCoreTest::tapAnswers()
{
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, answer);
    OutputTap tap;
    const auto found = tap.scan(query.constData(), size_t(query.size()));
    QCOMPARE(found.size(), size_t(1));
    // The find must cover the whole query, so that no rest of it is taken for the next one.
    QCOMPARE(found[0].end, size_t(query.size()));
    // The colours are foreground, background and cursor, in that order, followed by the mode
    // state. No protocol flags were pushed, so the keyboard query reports 0.
    QCOMPARE(OutputTap::answer(found[0], 0x112233, 0x445566, 0x778899, 1, tap.kittyFlags()), answer);
}

void TerminalCoreTest::bindingsParse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("action");
    QTest::newRow("copy") << "ctrl+shift+c=copy_to_clipboard" << "Ctrl+Shift+C" << int(TerminalAction::copyToClipboard);
    // Keys with a sign of their own are written as words, and the action may carry a value after a
    // colon.
    QTest::newRow("font up") << "ctrl+equal=increase_font_size:1" << "Ctrl+=" << int(TerminalAction::increaseFontSize);
    QTest::newRow("font reset") << "ctrl+zero=reset_font_size" << "Ctrl+0" << int(TerminalAction::resetFontSize);
    QTest::newRow("page up") << "shift+page_up=scroll_page_up" << "Shift+PgUp" << int(TerminalAction::scrollPageUp);
    QTest::newRow("top") << "ctrl+shift+home=scroll_to_top" << "Ctrl+Shift+Home" << int(TerminalAction::scrollToTop);
    // An action of -1 marks a line that must be refused as a whole, with no binding returned.
    QTest::newRow("unknown action") << "ctrl+x=launch_rockets" << "" << -1;
    QTest::newRow("unknown modifier") << "hyper+x=copy_to_clipboard" << "" << -1;
    QTest::newRow("no action") << "ctrl+x" << "" << -1;
}

void TerminalCoreTest::bindingsParse()
{
    QFETCH(QString, line);
    QFETCH(QString, key);
    QFETCH(int, action);
    const auto binding = TerminalLook::parseBinding(line);
    if (action < 0) {
        QVERIFY(!binding);
        // There is no binding to look into, so the checks below must not run.
        return;
    }
    QVERIFY(binding);
    // Compared as key sequences, so the binding's spelling, such as "page_up", does not have to
    // match Qt's "PgUp".
    QCOMPARE(binding->key, QKeySequence(key));
    QCOMPARE(int(binding->action), action);
}

QTEST_GUILESS_MAIN(TerminalCoreTest)
#include "tst_terminal_core.moc"
