// The shared terminal widget drawing the libvterm core, offscreen, with a
// real program: scrollback, selection and copy with wide characters, and
// Alt sending the escape prefix.
#include "Platform/Terminal/TerminalSession.h"
#include "Platform/Terminal/TerminalView.h"
#include "Platform/Terminal/VTerm/VTermEmulator.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace lindric;

namespace {

// The view is given only a plain pointer to this session. Both tests declare the session before
// the view, so the view is destroyed first.
std::unique_ptr<TerminalSession> makeSession()
{
    return std::make_unique<TerminalSession>(
        [](int c, int r) -> std::unique_ptr<TerminalEmulator> { return std::make_unique<VTermEmulator>(c, r); });
}

QStringList environment()
{
    return {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("TERM=xterm-256color"), QStringLiteral("LANG=C.UTF-8")};
}

// Looks at one row of the current frame at a time, so a needle that wraps over two rows is not
// found. Callers poll it, since the frame changes only as events are handled.
bool frameShows(const TerminalView &view, const QString &needle)
{
    for (const auto &line : view.frame().lines)
        if (line.text().contains(needle))
            return true;
    return false;
}

} // namespace

class TestVTermView : public QObject {
    Q_OBJECT

private slots:
    void scrollbackAndCopyWithWideCharacters();
    void altSendsTheEscapePrefix();
};

void TestVTermView::scrollbackAndCopyWithWideCharacters()
{
    auto session = makeSession();
    TerminalView view(session.get());
    // The window is far too low for 61 rows of output, so the first lines must go to the
    // scrollback.
    view.resize(500, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    QVERIFY(session->start(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"),
                            QStringLiteral("i=1; while [ $i -le 60 ]; do printf 'line %d \\344\\270\\255\\n' $i; "
                                           "i=$((i+1)); done; printf end")},
                           environment(), QDir::tempPath()));
    QVERIFY(exited.wait(10000));
    QVERIFY(QTest::qWaitFor([&] { return frameShows(view, QStringLiteral("end")); }, 5000));
    QVERIFY(view.frame().scrollbackLines > 0);

    view.scrollToTop();
    QVERIFY(QTest::qWaitFor([&] { return frameShows(view, QString::fromUtf8("line 1 \xe4\xb8\xad")); }, 5000));
    // The offset is counted from the bottom: 0 is the newest output, and larger values lie further
    // back.
    QVERIFY(view.frame().scrollOffset > 0);
    view.scrollToBottom();
    QVERIFY(QTest::qWaitFor([&] { return view.frame().scrollOffset == 0 && frameShows(view, QStringLiteral("end")); }, 5000));

    QSignalSpy copied(&view, &TerminalView::selectionCopied);
    view.selectAll();
    view.copySelection();
    // wait() only notices signals sent after it is called. If copySelection() has already
    // reported, the wait runs out and the count decides.
    QVERIFY(copied.wait(5000) || copied.count() > 0);
    const QString text = QGuiApplication::clipboard()->text();
    QVERIFY2(text.contains(QString::fromUtf8("line 1 \xe4\xb8\xad\nline 2 \xe4\xb8\xad\n")), qPrintable(text.left(200)));
    QVERIFY(text.trimmed().endsWith(QStringLiteral("end")));
}

void TestVTermView::altSendsTheEscapePrefix()
{
    auto session = makeSession();
    TerminalView view(session.get());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy exited(session.get(), &TerminalSession::programExited);
    // Raw mode without echo is set before "ready" is printed, so keys sent after that arrive at
    // once and unchanged. head ends after exactly three bytes; if Alt added no prefix, only two
    // would come and the program would not exit.
    QVERIFY(session->start(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("stty raw -echo; printf ready; "
                                                                 "head -c 3 | od -An -tx1 | tr -d ' \\n'; "
                                                                 "printf ' done'")},
                           environment(), QDir::tempPath()));
    QVERIFY(QTest::qWaitFor([&] { return frameShows(view, QStringLiteral("ready")); }, 5000));
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_B, Qt::AltModifier);
    QTest::keyClick(&view, Qt::Key_X);
    QVERIFY(exited.wait(10000));
    // Alt+B is 1b 62 and the plain X is 78. tr removes the blanks and the newline that od puts
    // between them.
    QVERIFY(QTest::qWaitFor([&] { return frameShows(view, QStringLiteral("1b6278 done")); }, 5000));
}

// The widget and the clipboard need a full GUI application, unlike the session tests.
QTEST_MAIN(TestVTermView)
#include "tst_vtermview.moc"
