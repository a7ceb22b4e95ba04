/*
 * Checks how several TerminalHost widgets share the single view of an AgentTerminal: who holds it
 * as pages change, where it goes when its host is destroyed, and when it takes the keyboard. The
 * first two tests run once per engine through their _data functions, the focus test with ghostty
 * alone. The terminal is declared ahead of the window in each test, so it outlives the hosts that
 * borrow its view.
 */
#include "App/Views/Terminal/TerminalHost.h"

#include "AgentKit/Terminal/AgentTerminal.h"

#include <QApplication>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace lindric;

Q_DECLARE_METATYPE(lindric::TerminalEngine)

// Hosts of one terminal hand its one view between them; the view never dies
// with a host, and the keyboard follows only real clicks.
class TerminalHostTest : public QObject {
    Q_OBJECT

    static void addEngines()
    {
        QTest::addColumn<TerminalEngine>("engine");
        QTest::newRow("ghostty") << TerminalEngine::ghostty;
        QTest::newRow("vtterm") << TerminalEngine::vtTerm;
    }

private slots:
    void theHostShownLastHoldsTheView_data() { addEngines(); }
    void theHostShownLastHoldsTheView()
    {
        QFETCH(TerminalEngine, engine);
        AgentTerminal terminal(engine);
        QWidget window;
        auto *pages = new QStackedWidget(&window);
        auto *grid = new TerminalHost;
        auto *focus = new TerminalHost;
        pages->addWidget(grid);
        pages->addWidget(focus);
        window.resize(600, 400);
        pages->resize(600, 400);
        // Both hosts are given the same view while neither is visible. QStackedWidget makes the
        // first page added current, so grid must win even though focus was given the view last.
        grid->setTerminalView(terminal.view());
        focus->setTerminalView(terminal.view());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(grid->holdsView());
        QVERIFY(!focus->holdsView());
        QCOMPARE(terminal.view()->size(), grid->size());

        pages->setCurrentWidget(focus);
        QTRY_VERIFY(focus->holdsView());
        QVERIFY(!grid->holdsView());
        QCOMPARE(terminal.view()->size(), focus->size());

        // Switching back calls setTerminalView no second time: being shown again is enough to
        // reclaim the view.
        pages->setCurrentWidget(grid);
        QTRY_VERIFY(grid->holdsView());
    }

    void aHostThatGoesParksTheView_data() { addEngines(); }
    void aHostThatGoesParksTheView()
    {
        QFETCH(TerminalEngine, engine);
        AgentTerminal terminal(engine);
        // A QPointer turns null when its widget is deleted, so the check after the block can tell
        // a surviving view from a dead one.
        QPointer<QWidget> view = terminal.view();
        {
            QWidget window;
            auto *host = new TerminalHost(&window);
            host->setTerminalView(view);
            // The window is never shown here, yet the host must hold a free view at once.
            QVERIFY(host->holdsView());
        } // the window deletes its children, the host among them
        QVERIFY(view);
        QCOMPARE(view->parentWidget(), TerminalHost::parking());

        // The next host claims it from the parking widget.
        QWidget window;
        auto *host = new TerminalHost(&window);
        host->setTerminalView(view);
        QVERIFY(host->holdsView());
        terminal.stop();
    }

    void theKeyboardGoesToTheViewOnlyWhenAsked()
    {
        AgentTerminal terminal(TerminalEngine::ghostty);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *other = new QWidget;
        other->setFocusPolicy(Qt::StrongFocus);
        auto *host = new TerminalHost;
        column->addWidget(other);
        column->addWidget(host, 1);
        host->setTerminalView(terminal.view());
        int clicks = 0;
        host->onFocus = [&clicks] { ++clicks; };
        window.resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // hasFocus() is true only in the active window.
        QApplication::setActiveWindow(&window);
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());

        host->setTakesFocus(true);
        QVERIFY(!terminal.view()->hasFocus()); // one turn later, not at once
        QTRY_VERIFY(terminal.view()->hasFocus());
        QCOMPARE(clicks, 0); // focus given by the program is not a click

        other->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(other->hasFocus());
        // The mouse reason stands in for a click, and onFocus must have run by the time setFocus
        // returns.
        terminal.view()->setFocus(Qt::MouseFocusReason);
        QCOMPARE(clicks, 1);

        // Staying true asks for nothing more; only a rise does.
        other->setFocus();
        host->setTakesFocus(true);
        // That nothing happens can't be polled for, so a deferred focus change gets 20 ms to show
        // itself.
        QTest::qWait(20);
        QVERIFY(other->hasFocus());
    }
};

QTEST_MAIN(TerminalHostTest)
#include "tst_terminalhost.moc"
