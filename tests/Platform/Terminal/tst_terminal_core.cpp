// The libghostty VT core behind the TerminalEmulator interface, the output
// tap, and the key bindings of a terminal configuration. No threads: the
// core is called from this test's thread only.
#include "Platform/Terminal/Ghostty/GhosttyCore.h"
#include "Platform/Terminal/OutputTap.h"
#include "Platform/Terminal/TerminalConfig.h"

#include <QTest>

#include <random>

using namespace lindric;

Q_DECLARE_METATYPE(TerminalKey)

namespace {
void feed(GhosttyCore &core, const QByteArray &bytes)
{
    QVERIFY(core.feed(bytes.constData(), size_t(bytes.size())));
}

QByteArray styleDiverse(size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray out;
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
    void slowWritesRenewWithPlainHistory();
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
    feed(core, "a\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" "b");
    TerminalSnapshot s;
    core.snapshot(s, 0, true);
    const auto &row = s.lines[0];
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
    QCOMPARE(core.scrollbackLines(), 8);
    TerminalRow row;
    core.line(0, row);
    QCOMPARE(row.text(), QStringLiteral("line0"));
    core.line(8, row);
    QCOMPARE(row.text(), QStringLiteral("line8"));
    TerminalSnapshot s;
    core.snapshot(s, 2, false);
    QCOMPARE(s.scrollOffset, 2);
    QCOMPARE(s.lines[0].text(), QStringLiteral("line6"));
    QCOMPARE(s.lines[2].text(), QStringLiteral("line8"));
    core.snapshot(s, 100, false);
    QCOMPARE(s.scrollOffset, 8);
    QCOMPARE(s.lines[0].text(), QStringLiteral("line0"));
}

void TerminalCoreTest::modesFollowTheProgram()
{
    GhosttyCore core(20, 4);
    QCOMPARE(core.modes(), TerminalModes{});
    feed(core, "\x1b[?1h\x1b[?2004h\x1b[?1004h\x1b[?1002h\x1b[?1006h\x1b[?25l\x1b[?1049h");
    const TerminalModes m = core.modes();
    QVERIFY(m.applicationCursorKeys);
    QVERIFY(m.bracketedPaste);
    QVERIFY(m.focusReports);
    QCOMPARE(m.mouse, TerminalModes::Mouse::drag);
    QVERIFY(m.mouseSgr);
    QVERIFY(!m.cursorVisible);
    QVERIFY(m.alternateScreen);
    QCOMPARE(core.modeState(2004, false), 1);
    QCOMPARE(core.modeState(1000, false), 2);
    QCOMPARE(core.modeState(31337, false), 0);
}

void TerminalCoreTest::keysAreEncodedInTheProgramsModes_data()
{
    QTest::addColumn<QByteArray>("setup");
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
    QTest::newRow("ctrl up") << QByteArray() << 0 << K::up << int(TerminalMod::control) << "" << QByteArray("\x1b[1;5A");
    QTest::newRow("f5") << QByteArray() << 0 << K::f5 << 0 << "" << QByteArray("\x1b[15~");
    QTest::newRow("kitty escape") << QByteArray() << 1 << K::escape << 0 << "" << QByteArray("\x1b[27u");
    QTest::newRow("kitty shift return") << QByteArray() << 1 << K::enter << int(TerminalMod::shift) << "" << QByteArray("\x1b[13;2u");
    QTest::newRow("kitty ctrl c") << QByteArray() << 1 << K::c << int(TerminalMod::control) << "" << QByteArray("\x1b[99;5u");
    QTest::newRow("kitty plain letter") << QByteArray() << 1 << K::a << 0 << "a" << QByteArray("a");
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
    const int k = int(key);
    if (k >= int(TerminalKey::a) && k <= int(TerminalKey::z))
        event.unshifted = char32_t('a' + k - int(TerminalKey::a));
    QCOMPARE(core.encodeKey(event), bytes);
}

void TerminalCoreTest::onlyCursorReportsAreAnsweredByTheCore()
{
    GhosttyCore core(20, 4);
    feed(core, "ab\x1b[6n\x1b[c\x1b[>c");
    QCOMPARE(core.takeResponses(), QByteArray("\x1b[1;3R"));
    QCOMPARE(core.takeResponses(), QByteArray());
}

void TerminalCoreTest::oscLinksMapToTheirCells()
{
    GhosttyCore core(30, 4);
    OutputTap tap;
    const QByteArray text = "see \x1b]8;;https://one.example\x1b\\one\x1b]8;;\x1b\\ and \x1b]8;id=2;file:///tmp/x\x07two\x1b]8;;\x07.";
    // Feed up to each link sequence and tell the core, as the session does.
    size_t done = 0;
    for (const OutputQuery &q : tap.scan(text.constData(), size_t(text.size()))) {
        QVERIFY(core.feed(text.constData() + done, q.end - done));
        done = q.end;
        if (q.kind == OutputQuery::Kind::link)
            core.setOpenLink(q.link);
    }
    QVERIFY(core.feed(text.constData() + done, size_t(text.size()) - done));
    TerminalSnapshot s;
    core.snapshot(s, 0, true);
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
    options.memoryBound = 16u << 20;
    options.slowWrite = std::chrono::hours(1);  // only memory renews here
    GhosttyCore core(120, 40, options);
    size_t peak = 0;
    for (unsigned round = 0; round < 8 && core.renewals() == 0; ++round) {
        const QByteArray chunk = styleDiverse(1 << 20, round);
        for (qsizetype at = 0; at < chunk.size() && core.renewals() == 0; at += 65536) {
            peak = std::max(peak, core.memoryUsage());
            QVERIFY(core.feed(chunk.constData() + at, size_t(std::min<qsizetype>(65536, chunk.size() - at))));
        }
    }
    QVERIFY(core.renewals() >= 1);
    QVERIFY(peak >= options.memoryBound / 2);
    feed(core, "\r\n\x1b[2K\x1b[32mlast words\x1b[0m");
    QVERIFY2(core.memoryUsage() < peak, qPrintable(QStringLiteral("%1 >= %2").arg(core.memoryUsage()).arg(peak)));
    TerminalSnapshot s;
    core.snapshot(s, 0, true);
    const auto &row = s.lines[size_t(s.cursor.row)];
    QCOMPARE(row.text(), QStringLiteral("last words"));
    QCOMPARE(row.cells[0].foreground, TerminalColor::fromPalette(2));
    QVERIFY(core.scrollbackLines() > 0);
}

void TerminalCoreTest::slowWritesRenewWithPlainHistory()
{
    GhosttyCoreOptions options;
    options.slowWrite = std::chrono::milliseconds(-1);  // every write counts as slow
    GhosttyCore core(20, 3, options);
    feed(core, "\x1b[31mold red\x1b[0m\r\n2\r\n3\r\n\x1b[32mnew green\x1b[0m");
    QVERIFY(core.renewals() >= 1);
    TerminalRow row;
    core.line(0, row);
    QCOMPARE(row.text(), QStringLiteral("old red"));
    QCOMPARE(row.cells[0].foreground, TerminalColor::foreground());
    TerminalSnapshot s;
    core.snapshot(s, 0, true);
    QCOMPARE(s.lines[2].text(), QStringLiteral("new green"));
    QCOMPARE(s.lines[2].cells[0].foreground, TerminalColor::fromPalette(2));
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
    QCOMPARE(s.lines[1].text(), QStringLiteral("after"));
    QCOMPARE(core.modes(), TerminalModes{});
}

void TerminalCoreTest::tapFindsQueriesAcrossReads()
{
    OutputTap tap;
    QVERIFY(tap.scan("x\x1b[", 3).empty());
    auto found = tap.scan("?u\x1b]11", 6);
    QCOMPARE(found.size(), size_t(1));
    QCOMPARE(found[0].kind, OutputQuery::Kind::kittyKeyboard);
    QCOMPARE(found[0].end, size_t(2));
    found = tap.scan(";?\x1b\\", 4);
    QCOMPARE(found.size(), size_t(1));
    QCOMPARE(found[0].kind, OutputQuery::Kind::colour);
    QCOMPARE(found[0].value, 11);
    QVERIFY(found[0].stTerminator);
    // Keyboard protocol state follows pushes, sets and pops.
    tap.scan("\x1b[>1u\x1b[>3u", 10);
    QCOMPARE(tap.kittyFlags(), 3);
    tap.scan("\x1b[=8;2u", 7);
    QCOMPARE(tap.kittyFlags(), 11);
    tap.scan("\x1b[<u", 4);
    QCOMPARE(tap.kittyFlags(), 1);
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
    QTest::newRow("foreground BEL") << QByteArray("\x1b]10;?\x07") << QByteArray("\x1b]10;rgb:1111/2222/3333\x07");
    QTest::newRow("background ST") << QByteArray("\x1b]11;?\x1b\\") << QByteArray("\x1b]11;rgb:4444/5555/6666\x1b\\");
    QTest::newRow("cursor") << QByteArray("\x1b]12;?\x07") << QByteArray("\x1b]12;rgb:7777/8888/9999\x07");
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
    QCOMPARE(found[0].end, size_t(query.size()));
    QCOMPARE(OutputTap::answer(found[0], 0x112233, 0x445566, 0x778899, 1, tap.kittyFlags()), answer);
}

void TerminalCoreTest::bindingsParse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("action");
    QTest::newRow("copy") << "ctrl+shift+c=copy_to_clipboard" << "Ctrl+Shift+C" << int(TerminalAction::copyToClipboard);
    QTest::newRow("font up") << "ctrl+equal=increase_font_size:1" << "Ctrl+=" << int(TerminalAction::increaseFontSize);
    QTest::newRow("font reset") << "ctrl+zero=reset_font_size" << "Ctrl+0" << int(TerminalAction::resetFontSize);
    QTest::newRow("page up") << "shift+page_up=scroll_page_up" << "Shift+PgUp" << int(TerminalAction::scrollPageUp);
    QTest::newRow("top") << "ctrl+shift+home=scroll_to_top" << "Ctrl+Shift+Home" << int(TerminalAction::scrollToTop);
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
        return;
    }
    QVERIFY(binding);
    QCOMPARE(binding->key, QKeySequence(key));
    QCOMPARE(int(binding->action), action);
}

QTEST_GUILESS_MAIN(TerminalCoreTest)
#include "tst_terminal_core.moc"
