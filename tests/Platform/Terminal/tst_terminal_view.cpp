// The shared drawing widget on the offscreen platform with a real program.
#include "Platform/Terminal/Ghostty/GhosttyCore.h"
#include "Platform/Terminal/TerminalSession.h"
#include "Platform/Terminal/TerminalView.h"
#include "Platform/Terminal/VTerm/VTermEmulator.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace lindric;

namespace {
// Gives the view fixed colours, font size and key bindings, so that the pixel counts, cell sizes
// and key presses below have known answers.
TerminalLook testLook()
{
    TerminalConfig config;
    // The colours keep the pixel checks far apart: text at 200 per channel passes the ink limit of
    // 80, the black background fails it, and palette entry 1 is the pure red that SGR 31 and 41
    // select. A blinking cursor would make two grabs of the same screen differ by chance.
    config.background(QColor(0, 0, 0)).foreground(QColor(200, 200, 200)).palette(1, QColor(255, 0, 0))
        .cursorBlinks(false).fontSize(14)
        .custom(QStringLiteral("keybind"), QStringLiteral("ctrl+shift+v=paste_from_clipboard"))
        .custom(QStringLiteral("keybind"), QStringLiteral("ctrl+equal=increase_font_size:1"))
        .custom(QStringLiteral("keybind"), QStringLiteral("shift+page_up=scroll_page_up"));
    return TerminalLook::resolve(config);
}

// The session is given a factory instead of a finished emulator. Any engine name other than
// "vterm" yields the Ghostty core, so a misspelt name does not fail.
std::unique_ptr<TerminalSession> makeSession(const QString &engine = QStringLiteral("ghostty"))
{
    if (engine == QLatin1String("vterm"))
        return std::make_unique<TerminalSession>(
            [](int c, int r) -> std::unique_ptr<TerminalEmulator> { return std::make_unique<VTermEmulator>(c, r); });
    return std::make_unique<TerminalSession>([](int c, int r) { return std::make_unique<GhosttyCore>(c, r); });
}

// Output straight into the core, and the frame that shows it.
bool feedAndShow(TerminalSession &session, TerminalView &view, const QByteArray &bytes, const QString &needle)
{
    // The bytes skip the program and go in with an explicit length, so escape sequences arrive
    // exactly as written.
    session.withCore([&](TerminalEmulator &core) { core.feed(bytes.constData(), size_t(bytes.size())); });
    session.requestFrame();
    // Runs the event loop until a row holds the needle, or returns false after 5 seconds, which is
    // why callers wrap this in QVERIFY. Rows are searched one at a time, so a needle split by a
    // wrap is not found, and one that is already on screen ends the wait before the new bytes
    // show.
    return QTest::qWaitFor([&] {
        for (const auto &l : view.frame().lines)
            if (l.text().contains(needle))
                return true;
        return false;
    }, 5000);
}

// Counts the pixels in rect that match accepts. The rect is in image pixels, and any part of it
// outside the image counts as nothing instead of reading out of range.
int inkIn(const QImage &image, const QRect &rect, const std::function<bool(QColor)> &match)
{
    int n = 0;
    // QRect's bottom() and right() are the last pixels inside, hence <=: a rect at 0 that is 10
    // wide ends at 9.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.rect().contains(x, y) && match(image.pixelColor(x, y)))
                ++n;
    return n;
}
} // namespace

// Each case builds its own session and view, and the class has no fields to carry state over. A
// slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. Two cases start a real shell; the others feed the core, send key events or do both without
// a program.
class TerminalViewTest : public QObject {
    Q_OBJECT
private slots:
    void colouredLineAndWideCharacterLandInTheirCells();
    void typedKeysReachTheProgram();
    void pasteKeyPastesAndFontKeysResize();
    void applicationShortcutsPassToTheWindow();
    void textStaysOnTheCellGrid_data();
    void textStaysOnTheCellGrid();
    void wrappedLinksOpenWhole_data();
    void wrappedLinksOpenWhole();
    void softWrappedLinesCopyAsOne();
    void scrolledOutputLooksAsIfDrawnAfresh_data();
    void scrolledOutputLooksAsIfDrawnAfresh();
};

// Checks both the frame's cells and the painted pixels, since a correct frame could still be drawn
// in the wrong place.
void TerminalViewTest::colouredLineAndWideCharacterLandInTheirCells()
{
    auto session = makeSession();
    TerminalView view(session.get());
    view.setLook(testLook());
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The spy has to exist before start(), or a quick exit could go unrecorded.
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    QVERIFY(session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
        QStringLiteral("printf '\\033[31mRRRR\\033[0m\\n\\343\\201\\202W'; sleep 0.2")}, {QStringLiteral("LANG=C.UTF-8")}, QDir::tempPath()).has_value());
    QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 10000);
    // The exit signal does not show that the last output has reached the view, so the second row
    // is awaited as well. The size test comes first because lines[1] needs two rows.
    QVERIFY(QTest::qWaitFor([&] { return view.frame().lines.size() > 1 && view.frame().lines[1].text() == QString::fromUtf8("\xe3\x81\x82W"); }, 5000));
    const QImage image = view.grab().toImage();
    const QSize cell = view.cellSize();
    const int padX = view.look().paddingX;
    const int padY = view.look().paddingY;
    // Maps cells to logical pixels, which equal image pixels at a device pixel ratio of 1. With
    // padding 4 and a 10 by 20 cell, column 2 of row 1 starts at (24, 24).
    auto cellRect = [&](int col, int row, int width = 1) {
        return QRect(padX + col * cell.width(), padY + row * cell.height(), cell.width() * width, cell.height());
    };
    auto red = [](QColor c) { return c.red() > 150 && c.green() < 80 && c.blue() < 80; };
    auto ink = [](QColor c) { return c.red() > 80 || c.green() > 80 || c.blue() > 80; };
    QVERIFY(inkIn(image, cellRect(0, 0, 4), red) > 10);
    // Cells 4 to 7 must be empty. The first two pixel columns are left out because the smoothed
    // edge of the last R may reach into them.
    QCOMPARE(inkIn(image, cellRect(4, 0, 4).adjusted(2, 0, 0, 0), ink), 0);
    // The wide character covers two cells and W starts at the third.
    QCOMPARE(view.frame().lines[1].cells[0].width, 2);
    QVERIFY(inkIn(image, cellRect(0, 1, 2), ink) > 10);
    QVERIFY(inkIn(image, cellRect(2, 1), ink) > 5);
    // W follows the colour reset, so none of its pixels may still be red.
    QCOMPARE(inkIn(image, cellRect(2, 1), red), 0);
}

void TerminalViewTest::typedKeysReachTheProgram()
{
    auto session = makeSession();
    TerminalView view(session.get());
    view.setLook(testLook());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    // The "echo:" prefix tells the program's answer from the terminal's own echo of the typed
    // characters.
    QVERIFY(session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read a; printf 'echo:%s' \"$a\"; sleep 0.2")},
                           {QStringLiteral("LANG=C.UTF-8")}, QDir::tempPath()).has_value());
    view.setFocus();
    QTest::keyClicks(&view, QStringLiteral("hi there"));
    // read returns only at the end of a line, so without Return the shell would wait and the exit
    // check would time out.
    QTest::keyClick(&view, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 10000);
    QVERIFY(QTest::qWaitFor([&] {
        for (const auto &l : view.frame().lines)
            if (l.text().contains(QStringLiteral("echo:hi there")))
                return true;
        return false;
    }, 5000));
}

void TerminalViewTest::pasteKeyPastesAndFontKeysResize()
{
    auto session = makeSession();
    QByteArray seen;
    TerminalSession::Hooks hooks;
    // Collects the bytes that user input produces. No program is started here, so this hook is the
    // only place the test can see them.
    hooks.userInput = [&](const QByteArray &b) { seen += b; };
    session->setHooks(hooks);
    TerminalView view(session.get());
    view.setLook(testLook());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    session->withCore([](TerminalEmulator &) {});
    // The text comes through bare: nothing has switched on bracketed paste, so no marks surround
    // it.
    QCOMPARE(seen, QByteArray("pasted"));
    const QSize before = view.cellSize();
    QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
    QVERIFY(view.cellSize().height() > before.height());
    // testLook starts at 14 and the binding adds 1.
    QCOMPARE(view.fontSize(), 15.0f);
    session->withCore([](TerminalEmulator &) {});
    QCOMPARE(seen, QByteArray("pasted"));  // bound keys do not reach the program
}

void TerminalViewTest::applicationShortcutsPassToTheWindow()
{
    auto session = makeSession();
    TerminalView view(session.get());
    auto shortcutOverride = [&](Qt::Key key, Qt::KeyboardModifiers mods) {
        QKeyEvent event(QEvent::ShortcutOverride, key, mods);
        // A new event counts as accepted. Without this, isAccepted() would be true even if the
        // view ignored the key.
        event.ignore();
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    };
    // Accepting a ShortcutOverride makes Qt deliver the key to the widget as a normal key press.
    // Ctrl+C and Ctrl+R are claimed for the terminal this way, while the two refused combinations
    // below stay free to trigger window shortcuts.
    QVERIFY(shortcutOverride(Qt::Key_C, Qt::ControlModifier));
    QVERIFY(shortcutOverride(Qt::Key_R, Qt::ControlModifier));
    QVERIFY(!shortcutOverride(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
    QVERIFY(!shortcutOverride(Qt::Key_3, Qt::AltModifier));
}

// Two engines at three scales make six rows. The tag, such as "vterm at 1.5", also serves as the
// argument that picks the row in the child process.
void TerminalViewTest::textStaysOnTheCellGrid_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QByteArray>("scale");
    for (const char *engine : {"ghostty", "vterm"})
        for (const char *scale : {"1", "1.5", "2"})
            QTest::addRow("%s at %s", engine, scale) << QString::fromLatin1(engine) << QByteArray(scale);
}

void TerminalViewTest::textStaysOnTheCellGrid()
{
    QFETCH(QString, engine);
    QFETCH(QByteArray, scale);
    // An unset variable reads as empty and differs from "1" too, so even that row gets a child. In
    // the child the values match, which stops it from starting another.
    if (qgetenv("QT_SCALE_FACTOR") != scale) {
        // The device pixel ratio is the screen's: this row runs in a child at its scale.
        QProcess child;
        // Starts from the parent's environment so that settings such as the platform plugin carry
        // over; only the scale changes.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("textStaysOnTheCellGrid:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(child.waitForFinished(60000));
        // The child's own test log becomes the failure message, as its checks are not otherwise
        // visible here.
        QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
        return;
    }
    auto session = makeSession(engine);
    TerminalView view(session.get());
    view.setLook(testLook());
    view.resize(1400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Proves that the scale took effect; otherwise the row would pass without testing it.
    QCOMPARE(view.devicePixelRatioF(), scale.toDouble());
    // 100 plain characters, then a cell with a red background; below, text
    // and a background from the 256-colour palette.
    QVERIFY(feedAndShow(*session, view, QByteArray(100, 'M') + "\x1b[41m \x1b[0m\r\n"
                        "\x1b[38;5;202mOOOO\x1b[48;5;244m    \x1b[0m", QStringLiteral("OOOO")));
    // Column 100 must lie on the first row. A narrower view would wrap the text and move the red
    // cell.
    QVERIFY(view.frame().columns > 110);
    const QImage image = view.grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    const QSize cell = view.cellSize();
    // At ratio 1.5 a cell from 13 to 22 spans device pixels 19.5 to 33. The left edge becomes 20 +
    // 1 = 21 and the width 13 - 2 = 11, so pixels 21 to 31 are checked, all well inside the cell.
    auto cellRect = [&](int col, int row, int width = 1) {
        const QRectF r(view.look().paddingX + col * cell.width(), view.look().paddingY + row * cell.height(),
                       cell.width() * width, cell.height());
        // Device pixels, a pixel inside each edge (antialiasing).
        return QRect(int(std::ceil(r.left() * dpr)) + 1, int(std::ceil(r.top() * dpr)) + 1,
                     int(r.width() * dpr) - 2, int(r.height() * dpr) - 2);
    };
    auto ink = [](QColor c) { return c.red() > 80 || c.green() > 80 || c.blue() > 80; };
    auto red = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
    // Small errors in the glyph advance add up along the row: 0.1 pixel per character is 10 pixels
    // by column 100. That is why the last two letters are checked as well as the first and a
    // middle one.
    for (int col : {0, 50, 98, 99})
        QVERIFY2(inkIn(image, cellRect(col, 0), ink) > 4, qPrintable(QStringLiteral("no glyph in cell %1").arg(col)));
    // The coloured cell is all background: no glyph ran into it.
    const QRect colouredCell = cellRect(100, 0);
    QCOMPARE(inkIn(image, colouredCell, red), colouredCell.width() * colouredCell.height());
    // The 256-colour cube and grey ramp.
    auto orange = [](QColor c) { return c.red() > 200 && c.green() > 60 && c.green() < 130 && c.blue() < 40; };
    // Index 244 is on the grey ramp: 8 + 10 * (244 - 232) = 128 in each channel.
    auto grey = [](QColor c) { return std::abs(c.red() - 128) < 4 && std::abs(c.green() - 128) < 4 && std::abs(c.blue() - 128) < 4; };
    // Index 202 is in the colour cube: 202 - 16 = 186 = 5 * 36 + 1 * 6 + 0, which gives levels 5,
    // 1, 0 and the colour (255, 95, 0).
    QVERIFY(inkIn(image, cellRect(0, 1, 4), orange) > 10);
    const QRect greyCells = cellRect(4, 1, 4);
    QCOMPARE(inkIn(image, greyCells, grey), greyCells.width() * greyCells.height());
}

void TerminalViewTest::wrappedLinksOpenWhole_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("ghostty") << QStringLiteral("ghostty");
    QTest::newRow("vterm") << QStringLiteral("vterm");
}

void TerminalViewTest::wrappedLinksOpenWhole()
{
    QFETCH(QString, engine);
    auto session = makeSession(engine);
    TerminalView view(session.get());
    view.setLook(testLook());
    // On for vterm and off for ghostty, so the two rows cover both settings.
    view.setWrapsFromFilledRows(engine == QLatin1String("vterm"));
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString link = QStringLiteral("https://example.com/sign-in?code=") + QString(90, QLatin1Char('a'));
    QVERIFY(feedAndShow(*session, view, "Open " + link.toLatin1() + " to sign in.\r\nnext", QStringLiteral("next")));
    const int columns = view.frame().columns;
    // The link has to be longer than a row, or there would be no wrap to test.
    QVERIFY(columns < link.size());
    QList<QUrl> opened;
    view.onOpenLink = [&](const QUrl &url) {
        opened << url;
        return true;
    };
    // A click on the link's last row opens all of it; so does one on its first.
    const QSize cell = view.cellSize();
    // Aims at the middle of the cell, so that rounding at an edge cannot select a neighbour.
    auto at = [&](int col, int row) {
        return QPoint(view.look().paddingX + col * cell.width() + cell.width() / 2,
                      view.look().paddingY + row * cell.height() + cell.height() / 2);
    };
    // The link follows the 5 characters of "Open ", so its last character has index 5 + 123 - 1 =
    // 127. With 48 columns that is row 127 / 48 = 2.
    const int lastRow = int((5 + link.size() - 1) / columns);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at(0, lastRow));
    // Column 10 is past "Open " and so inside the link.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at(10, 0));
    // The exact comparison also shows that the words after the link are left out and that each
    // click opens it once.
    QCOMPARE(opened, (QList<QUrl>{QUrl(link), QUrl(link)}));
}

void TerminalViewTest::softWrappedLinesCopyAsOne()
{
    auto session = makeSession();
    TerminalView view(session.get());
    view.setLook(testLook());
    view.resize(400, 120);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QByteArray command;
    // The numbered words make a lost or repeated row visible in the copied text. Ten words of 12
    // characters and twenty of 13 give 380, or 379 once the last space is trimmed.
    for (int i = 0; i < 30; ++i)
        command += "word" + QByteArray::number(i) + "-abcde ";
    command = command.trimmed();
    QVERIFY(command.size() >= 300);
    // Long enough that its first rows scroll into history.
    QVERIFY(feedAndShow(*session, view, "$ " + command + "\r\noutput line\r\n$ ", QStringLiteral("output line")));
    // Without history the copy would not have to reach above the visible rows.
    QVERIFY(view.frame().scrollbackLines > 0);
    QSignalSpy copied(&view, &TerminalView::selectionCopied);
    view.selectAll();
    view.copySelection();
    // wait() counts only signals that arrive after it is called, so this relies on the copy being
    // reported later, from the event loop.
    QVERIFY(copied.wait(5000));
    const QString text = copied.first().first().toString();
    // The command must contain no line break where it wrapped, while the real line ends remain.
    // Only the start is compared, which leaves open what follows the last prompt sign.
    QVERIFY2(text.startsWith(QStringLiteral("$ ") + QString::fromLatin1(command) + QStringLiteral("\noutput line\n$")),
             qPrintable(text));
}

void TerminalViewTest::scrolledOutputLooksAsIfDrawnAfresh_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("last");
    QTest::addColumn<bool>("moves");
    // The moves column says whether the view should reuse its earlier picture by shifting it.
    // Forty line ends push all the old rows out, so nothing is left to shift in the third case.
    for (const QString engine : {QStringLiteral("ghostty"), QStringLiteral("vterm")}) {
        const QByteArray e = engine.toUtf8();
        QTest::newRow(e + ": one line") << engine << QByteArray("\r\nnext one") << QStringLiteral("next one") << true;
        QTest::newRow(e + ": three coloured lines")
            << engine << QByteArray("\r\n\033[31mred\033[0m\r\n\033[42mon green\033[0m\r\nthird") << QStringLiteral("third")
            << true;
        QTest::newRow(e + ": more than a screen") << engine << QByteArray("\r\n").repeated(40) + "far below"
                                                  << QStringLiteral("far below") << false;
    }
}

void TerminalViewTest::scrolledOutputLooksAsIfDrawnAfresh()
{
    QFETCH(QString, engine);
    QFETCH(QByteArray, output);
    QFETCH(QString, last);
    QFETCH(bool, moves);
    auto session = makeSession(engine);
    TerminalView view(session.get());
    view.setLook(testLook());
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QByteArray screen;
    // The last line has no line end, so the cursor stays on it and the output's leading line break
    // scrolls the full screen. The colour digit i % 7 + 1 stays within 1 to 7, giving SGR 31 to
    // 37.
    for (int i = 1; i <= 20; ++i)
        screen += QStringLiteral("line %1 \033[1;3%2mstyled\033[0m%3").arg(i).arg(i % 7 + 1).arg(i < 20 ? "\r\n" : "").toUtf8();
    QVERIFY(feedAndShow(*session, view, screen, QStringLiteral("line 20")));
    // Paints at once, so that a shift caused by filling the screen is counted before the baseline
    // is read.
    view.repaint();
    const int movedBefore = view.movedFrames();
    QVERIFY(feedAndShow(*session, view, output, last));
    view.repaint();
    // Only whether the counter rose is compared, as the output may arrive in more than one frame.
    QCOMPARE(view.movedFrames() > movedBefore, moves);
    const QImage moved = view.grab().toImage();
    view.setLook(view.look());  // everything drawn again
    const QImage afresh = view.grab().toImage();
    QCOMPARE(moved, afresh);
}

// Widgets need a QApplication, which this macro's main() creates before running the cases.
QTEST_MAIN(TerminalViewTest)
#include "tst_terminal_view.moc"
