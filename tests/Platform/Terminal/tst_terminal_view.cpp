// The shared drawing widget on the offscreen platform with a real program.
#include "Platform/Terminal/Ghostty/GhosttyCore.h"
#include "Platform/Terminal/TerminalSession.h"
#include "Platform/Terminal/TerminalView.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

using namespace lindric;

namespace {
TerminalLook testLook()
{
    TerminalConfig config;
    config.background(QColor(0, 0, 0)).foreground(QColor(200, 200, 200)).palette(1, QColor(255, 0, 0))
        .cursorBlinks(false).fontSize(14)
        .custom(QStringLiteral("keybind"), QStringLiteral("ctrl+shift+v=paste_from_clipboard"))
        .custom(QStringLiteral("keybind"), QStringLiteral("ctrl+equal=increase_font_size:1"))
        .custom(QStringLiteral("keybind"), QStringLiteral("shift+page_up=scroll_page_up"));
    return TerminalLook::resolve(config);
}

std::unique_ptr<TerminalSession> makeSession()
{
    return std::make_unique<TerminalSession>([](int c, int r) { return std::make_unique<GhosttyCore>(c, r); });
}

int inkIn(const QImage &image, const QRect &rect, const std::function<bool(QColor)> &match)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.rect().contains(x, y) && match(image.pixelColor(x, y)))
                ++n;
    return n;
}
} // namespace

class TerminalViewTest : public QObject {
    Q_OBJECT
private slots:
    void colouredLineAndWideCharacterLandInTheirCells();
    void typedKeysReachTheProgram();
    void pasteKeyPastesAndFontKeysResize();
    void applicationShortcutsPassToTheWindow();
};

void TerminalViewTest::colouredLineAndWideCharacterLandInTheirCells()
{
    auto session = makeSession();
    TerminalView view(session.get());
    view.setLook(testLook());
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    QVERIFY(session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
        QStringLiteral("printf '\\033[31mRRRR\\033[0m\\n\\343\\201\\202W'; sleep 0.2")}, {QStringLiteral("LANG=C.UTF-8")}, QDir::tempPath()).has_value());
    QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 10000);
    QVERIFY(QTest::qWaitFor([&] { return view.frame().lines.size() > 1 && view.frame().lines[1].text() == QString::fromUtf8("\xe3\x81\x82W"); }, 5000));
    const QImage image = view.grab().toImage();
    const QSize cell = view.cellSize();
    const int padX = view.look().paddingX;
    const int padY = view.look().paddingY;
    auto cellRect = [&](int col, int row, int width = 1) {
        return QRect(padX + col * cell.width(), padY + row * cell.height(), cell.width() * width, cell.height());
    };
    auto red = [](QColor c) { return c.red() > 150 && c.green() < 80 && c.blue() < 80; };
    auto ink = [](QColor c) { return c.red() > 80 || c.green() > 80 || c.blue() > 80; };
    QVERIFY(inkIn(image, cellRect(0, 0, 4), red) > 10);
    QCOMPARE(inkIn(image, cellRect(4, 0, 4).adjusted(2, 0, 0, 0), ink), 0);
    // The wide character covers two cells and W starts at the third.
    QCOMPARE(view.frame().lines[1].cells[0].width, 2);
    QVERIFY(inkIn(image, cellRect(0, 1, 2), ink) > 10);
    QVERIFY(inkIn(image, cellRect(2, 1), ink) > 5);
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
    QVERIFY(session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read a; printf 'echo:%s' \"$a\"; sleep 0.2")},
                           {QStringLiteral("LANG=C.UTF-8")}, QDir::tempPath()).has_value());
    view.setFocus();
    QTest::keyClicks(&view, QStringLiteral("hi there"));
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
    hooks.userInput = [&](const QByteArray &b) { seen += b; };
    session->setHooks(hooks);
    TerminalView view(session.get());
    view.setLook(testLook());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    session->withCore([](TerminalEmulator &) {});
    QCOMPARE(seen, QByteArray("pasted"));
    const QSize before = view.cellSize();
    QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
    QVERIFY(view.cellSize().height() > before.height());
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
        event.ignore();
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    };
    QVERIFY(shortcutOverride(Qt::Key_C, Qt::ControlModifier));
    QVERIFY(shortcutOverride(Qt::Key_R, Qt::ControlModifier));
    QVERIFY(!shortcutOverride(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier));
    QVERIFY(!shortcutOverride(Qt::Key_3, Qt::AltModifier));
}

QTEST_MAIN(TerminalViewTest)
#include "tst_terminal_view.moc"
