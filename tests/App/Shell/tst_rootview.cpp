/*
 * Changes a real Library and checks what the shell's views make of it. Tests build their projects
 * through one shared ShellFixture, whose fake agents do nothing but sleep, then set a scope,
 * layout, status or notice and call settle() so that queued updates reach the widgets before they
 * are read. The content rules and the summary are checked through static functions of MainArea
 * without building a widget; other tests build the main area, the toolbar, the notice bar or the
 * whole root view. The library is declared before the views that refer to it, so it outlives them.
 */
#include "App/Views/Composer/EmptyProjectView.h"
#include "App/Views/Focus/FocusView.h"
#include "App/Views/Compare/CompareView.h"
#include "App/Views/Onboarding/ClaudeTrustSheet.h"
#include "App/Views/Onboarding/OnboardingView.h"
#include "App/Views/Onboarding/SetupTerminal.h"
#include "App/Views/Focus/ResultPane.h"
#include "App/Views/Grid/SessionGrid.h"
#include "App/Views/Palette/GoToPaletteOverlay.h"
#include "App/Views/Palette/GoToPaletteView.h"
#include "App/Views/Shell/EmptyState.h"
#include "App/Views/Shell/IdeaTabs.h"
#include "App/Views/Shell/MainArea.h"
#include "App/Views/Shell/MainToolbar.h"
#include "App/Views/Shell/NoticeBar.h"
#include "App/Views/Shell/RootView.h"
#include "App/Views/Shell/Sidebar.h"
#include "LindricDesign/Components/GlassButton.h"

#include "ShellFixture.h"

#include <QDialog>
#include <QMenu>
#include <QSplitter>
#include <QToolButton>
#include <QtTest>

using namespace lindric;
using namespace lindric::testing;

using Kind = MainArea::Content::Kind;
// Lets a Kind be stored in a test data column and fetched again. The macro has to stand outside
// every namespace, hence the full name.
Q_DECLARE_METATYPE(lindric::MainArea::Content::Kind)

// The window's content over a real Library: which base it shows, what the main
// area chooses, its title and count, the toolbar's items, the notice bar and
// the layers over everything.
class RootViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ShellFixture> fixture;

    // The second pass takes up work that the first one queued. Neither waits for timers that are
    // not yet due, so tests that depend on time also wait or poll.
    static void settle() { QCoreApplication::processEvents(); QCoreApplication::processEvents(); }

private slots:
    // One fixture serves all the tests. They stay apart because library() takes fresh paths unless
    // it is given some.
    void initTestCase() { fixture = std::make_unique<ShellFixture>(); }

    // ------------------------------------------------------------ the main area

    void contentRules_data()
    {
        QTest::addColumn<QString>("scope");   // "none", "empty project", "shop", "pinned", "all", "gone"
        QTest::addColumn<bool>("draft");
        // Cast to Layout in the test: 0 is the grid, 1 focus and 2 compare. Reordering that enum
        // would change what the rows mean.
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("dropSession");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("title");

        QTest::newRow("project without ideas") << "empty project" << false << 0 << false << Kind::emptyProject << "Empty";
        QTest::newRow("project without ideas, draft open") << "empty project" << true << 0 << false << Kind::emptyProject << "Empty";
        QTest::newRow("nothing pinned") << "pinned" << false << 0 << false << Kind::nothingPinned << "Pinned";
        // The draft alone makes the difference from the row above: with one open, the grid is
        // shown although nothing is pinned.
        QTest::newRow("nothing pinned, draft open: the grid") << "pinned" << true << 0 << false << Kind::grid << "Pinned";
        QTest::newRow("no scope") << "none" << false << 0 << false << Kind::noSessions << "All Sessions";
        QTest::newRow("gone project") << "gone" << false << 0 << false << Kind::noSessions << "";
        QTest::newRow("project in the grid") << "shop" << false << 0 << false << Kind::grid << "Shop";
        QTest::newRow("focus") << "shop" << false << 1 << false << Kind::focus << "Shop";
        // The idea is still selected but its session is gone, so there is nothing to focus on,
        // while the title still names the project.
        QTest::newRow("focus without a live session") << "shop" << false << 1 << true << Kind::nothing << "Shop";
        QTest::newRow("compare") << "shop" << false << 2 << false << Kind::compare << "Shop";
        // Comparing is for the ideas of one project. With all projects in scope the same layout
        // falls back to the grid.
        QTest::newRow("all in compare: the grid") << "all" << false << 2 << false << Kind::grid << "All Sessions";
    }

    void contentRules()
    {
        QFETCH(QString, scope);
        QFETCH(bool, draft);
        QFETCH(int, layout);
        QFETCH(bool, dropSession);
        QFETCH(Kind, kind);
        QFETCH(QString, title);

        const Project shop = fixture->project(QStringLiteral("Shop"), {QStringLiteral("Red"), QStringLiteral("Blue")});
        const Project empty = fixture->project(QStringLiteral("Empty"), {});
        auto library = fixture->library({shop, empty});
        // A name without a branch ends in the last one and means no scope, so a new kind of scope
        // needs its own branch here. "gone" uses a new random id, which matches no project.
        if (scope == "shop")
            library->setScope(Scope::project(shop.id));
        else if (scope == "empty project")
            library->setScope(Scope::project(empty.id));
        else if (scope == "pinned")
            library->setScope(Scope::pinned());
        else if (scope == "all")
            library->setScope(Scope::all());
        else if (scope == "gone")
            library->setScope(Scope::project(QUuid::createUuid()));
        else
            library->setScope(std::nullopt);
        if (draft)
            library->setDraft(SessionDraft{});
        library->setLayout(Layout(layout));
        // Done last, as it needs the selection that the scope leaves behind. The selected idea is
        // dereferenced, so the flag suits only rows whose scope has one.
        if (dropSession)
            LibraryTestAccess::dropSession(*library, library->selectedIdea()->id);

        const MainArea::Content content = MainArea::contentFor(*library);
        QCOMPARE(content.kind, kind);
        QCOMPARE(MainArea::titleFor(*library), title);
        if (kind == Kind::focus)
            QCOMPARE(content.ideaID, library->selectedIdea()->id);
        // The project is checked for these three kinds alone. Of the rows that reach them, those
        // not for the empty project are all for the shop.
        if (kind == Kind::emptyProject || kind == Kind::compare || kind == Kind::focus)
            QCOMPARE(content.projectID, scope == "empty project" ? empty.id : shop.id);
    }

    void emptyStatesSayWhatToDo()
    {
        auto library = fixture->library({fixture->project(QStringLiteral("Shop"), {QStringLiteral("Red")})});
        library->setScope(Scope::pinned());
        MainArea area(library.get());
        // The cast gives null for any other kind of view, so the check after it also proves which
        // view is shown.
        auto *pinned = qobject_cast<EmptyState *>(area.contentView());
        QVERIFY(pinned);
        QCOMPARE(pinned->title(), QStringLiteral("Nothing pinned yet"));
        QCOMPARE(pinned->description(), QStringLiteral("Pin sessions from any project to watch them here, side by side."));

        // A random id stands for a project that no longer exists. The main area already exists
        // this time, so it has to swap its content after settle().
        library->setScope(Scope::project(QUuid::createUuid()));
        settle();
        auto *none = qobject_cast<EmptyState *>(area.contentView());
        QVERIFY(none);
        QCOMPARE(none->title(), QStringLiteral("No sessions yet"));
        // The key is the one the menu binds.
        QCOMPARE(none->description(),
                 QStringLiteral("Press Ctrl+Shift+T and say what you want. Every session's agent shows up here."));
        // There is no project to take a name from, so the title is empty rather than "All
        // Sessions".
        QCOMPARE(area.title(), QString());
    }

    void summaryCountsWorkingAndWaitingSessions_data()
    {
        // One entry for each of the ideas A, B and C, in that order. An entry of -1 means that the
        // idea's session is dropped instead of given a status.
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QString>("summary");
        const int w = int(IdeaStatus::working), n = int(IdeaStatus::needsYou), d = int(IdeaStatus::done),
                  f = int(IdeaStatus::failed), i = int(IdeaStatus::idle);
        QTest::newRow("working alone") << QList<int>{w, w, i} << "2 working";
        QTest::newRow("waiting alone") << QList<int>{n, d, i} << "1 need you";
        // The waiting session comes first in the list, yet the summary names the working one
        // first: the order is fixed and does not follow the ideas.
        QTest::newRow("both, working first") << QList<int>{n, w, i} << "1 working · 1 need you";
        QTest::newRow("done, failed and idle count nothing") << QList<int>{d, f, i} << "";
        QTest::newRow("no live sessions") << QList<int>{-1, -1, -1} << "";
    }

    void summaryCountsWorkingAndWaitingSessions()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QString, summary);
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A", "B", "C"});
        auto library = fixture->library({shop});
        library->setScope(Scope::project(shop.id));
        for (int k = 0; k < statuses.size(); ++k) {
            // Has to be tested before the cast below, since -1 is no IdeaStatus.
            if (statuses[k] < 0)
                LibraryTestAccess::dropSession(*library, shop.ideas[size_t(k)].id);
            else
                ShellFixture::setStatus(*library, shop.ideas[size_t(k)], IdeaStatus(statuses[k]));
        }
        // Worked out from the library on the spot, so no settle() is needed.
        QCOMPARE(MainArea::summaryFor(*library), summary);
    }

    void contentIsMadeAnewOnlyWhenItsRuleOrKeyChanges()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A", "B"});
        const Project cafe = fixture->project(QStringLiteral("Cafe"), {"C"});
        auto library = fixture->library({shop, cafe});
        library->setScope(Scope::project(shop.id));
        MainArea area(library.get());
        // A QPointer turns null when its widget is destroyed. That shows a view is really gone,
        // where a plain pointer might equal a new view at the same address.
        QPointer<QWidget> grid = area.contentView();
        QVERIFY(qobject_cast<SessionGrid *>(grid));

        // Another project's grid, a pin, a status: the same grid, updated.
        library->setScope(Scope::project(cafe.id));
        library->togglePin(cafe.ideas.front());
        ShellFixture::setStatus(*library, cafe.ideas.front(), IdeaStatus::working);
        // The scope, the pin and the status all changed before this one settle(), and none of them
        // may replace the grid.
        settle();
        QCOMPARE(area.contentView(), grid.data());
        QCOMPARE(area.title(), QStringLiteral("Cafe"));
        QCOMPARE(area.summary(), QStringLiteral("1 working"));

        // Focus: a new view per focused idea.
        library->setScope(Scope::project(shop.id));
        library->setLayout(Layout::focus);
        settle();
        // Going from grid to focus changes the rule, so the old view must be destroyed and not
        // merely hidden.
        QVERIFY(!grid);
        QCOMPARE(area.content().kind, Kind::focus);
        QVERIFY(qobject_cast<FocusView *>(area.contentView()));
        library->select(shop.ideas[0]);
        settle();
        QPointer<QWidget> focusFirst = area.contentView();
        library->select(shop.ideas[1]);
        settle();
        // The kind of content is still focus; the other idea's id alone makes a new view
        // necessary.
        QVERIFY(!focusFirst);
        QCOMPARE(area.content().ideaID, shop.ideas[1].id);
        // Selecting the focused idea again keeps its view.
        QPointer<QWidget> focusSecond = area.contentView();
        library->select(shop.ideas[1]);
        settle();
        QCOMPARE(area.contentView(), focusSecond.data());
    }

    void aStatusChangeRefreshesOnlyTheCountOnce()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A", "B"});
        auto library = fixture->library({shop});
        library->setScope(Scope::project(shop.id));
        MainArea area(library.get());
        // Works off whatever building the area queued, so that the two counters read next start
        // from a quiet state.
        settle();
        const int refreshes = area.refreshCount();
        const int summaries = area.summaryCount();
        ShellFixture::setStatus(*library, shop.ideas[0], IdeaStatus::working);
        // Two status changes before a single settle() must lead to one new count: the summaries go
        // up by 1, not by 2, and the full refreshes not at all.
        ShellFixture::setStatus(*library, shop.ideas[1], IdeaStatus::needsYou);
        settle();
        QCOMPARE(area.refreshCount(), refreshes);
        QCOMPARE(area.summaryCount(), summaries + 1);
        QCOMPARE(area.summary(), QStringLiteral("1 working · 1 need you"));
    }

    // ------------------------------------------------------------------ toolbar

    void toolbarItemsFollowTheScopeAndLayout()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A", "B"});
        const Project solo = fixture->project(QStringLiteral("Solo"), {"Only"});
        const Project empty = fixture->project(QStringLiteral("Empty"), {});
        auto library = fixture->library({shop, solo, empty});
        MainToolbar toolbar(library.get());
        // The toolbar is never shown in this test, so isVisible() would be false for everything.
        // isHidden() tells whether the item itself was hidden.
        const auto shown = [&](QWidget *w) { return !w->isHidden(); };

        // No ideas, with or without a draft: only New Session.
        library->setScope(Scope::project(empty.id));
        library->setDraft(SessionDraft{});
        settle();
        QVERIFY(shown(toolbar.newSessionButton()));
        // The picker is hidden as a whole, and a child of a hidden widget does not count as hidden
        // itself, so the segment's parent is asked.
        QVERIFY(!shown(toolbar.layoutSegment(int(Layout::grid))->parentWidget()));
        QVERIFY(!shown(toolbar.resultToggle()));
        QVERIFY(!shown(toolbar.tabs()));

        // Focus on a single idea: no tabs, but picker and result toggle.
        library->setScope(Scope::project(solo.id));
        library->setLayout(Layout::focus);
        settle();
        QVERIFY(!shown(toolbar.tabs()));
        QVERIFY(shown(toolbar.layoutSegment(int(Layout::grid))->parentWidget()));
        QVERIFY(shown(toolbar.resultToggle()));
        QVERIFY(toolbar.layoutSegment(int(Layout::focus))->isChecked());
        // The expected value comes from the library. This checks that the toolbar agrees with it,
        // not whether a single idea can be compared.
        QVERIFY(shown(toolbar.layoutSegment(int(Layout::compare))) == library->canCompare());

        // Focus on one of two: tabs; Grid removes tabs and toggle.
        library->setScope(Scope::project(shop.id));
        // The layout is still focus from the project before, as changing the scope does not reset
        // it. That is why tabs appear without another setLayout().
        settle();
        QVERIFY(shown(toolbar.tabs()));
        QCOMPARE(toolbar.tabs()->tabs().size(), 2);
        toolbar.layoutSegment(int(Layout::grid))->click();
        // Read before settle(): the click changes the library at once, and just the toolbar's own
        // items follow later.
        QCOMPARE(library->layout(), Layout::grid);
        settle();
        QVERIFY(!shown(toolbar.tabs()));
        QVERIFY(!shown(toolbar.resultToggle()));

        // The toggle is the Library's result flag.
        library->setLayout(Layout::focus);
        settle();
        toolbar.resultToggle()->click();
        // The result was showing until this click, which therefore turns it off.
        QCOMPARE(library->isShowingResult(), false);
    }

    void comparingStoppingToBePossibleShowsTheGridSelected()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A", "B"});
        auto library = fixture->library({shop});
        library->setScope(Scope::project(shop.id));
        // The rest of the test needs a comparison that is possible at first, so without one it is
        // skipped rather than failed.
        if (!library->canCompare())
            QSKIP("two ideas in copies can be compared");
        // Set before the toolbar is built, so the next check covers the state it takes up at its
        // creation, with no settle() in between.
        library->setLayout(Layout::compare);
        MainToolbar toolbar(library.get());
        QVERIFY(toolbar.layoutSegment(int(Layout::compare))->isChecked());

        // One idea is left, which is too few to compare. The compare segment goes, and the picker
        // has to fall back to a segment that is still there.
        library->close(shop.ideas[1]);
        settle();
        QVERIFY(!library->canCompare());
        QVERIFY(toolbar.layoutSegment(int(Layout::compare))->isHidden());
        QVERIFY(toolbar.layoutSegment(int(Layout::grid))->isChecked());
        // From this fallback a click must still reach the library and set the layout.
        toolbar.layoutSegment(int(Layout::focus))->click();
        QCOMPARE(library->layout(), Layout::focus);
    }

    void newSessionOffersTheFiveLatestClosedSessions()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A"});
        auto library = fixture->library({shop});
        MainToolbar toolbar(library.get());
        // No session was closed yet, so the button has no menu and a plain click opens a draft.
        QCOMPARE(toolbar.newSessionButton()->menu(), nullptr);
        QCOMPARE(toolbar.newSessionButton()->toolTip(), QStringLiteral("New session (Ctrl+Shift+T)"));
        toolbar.newSessionButton()->click();
        QVERIFY(library->draft());

        std::vector<ClosedIdea> closed;
        // The library keeps them newest first.
        for (int i = 5; i >= 0; --i) {
            Idea idea = makeIdea(QStringLiteral("Closed & %1").arg(i), shop.path + QStringLiteral("/gone-%1").arg(i));
            // The times fit the order of the list: number 5 comes first and was closed 55 seconds
            // ago, number 0 comes last and was closed 60 seconds ago.
            closed.push_back(makeClosed(idea, shop, QDateTime::currentDateTimeUtc().addSecs(-60 + i)));
        }
        auto withClosed = fixture->library({shop}, closed);
        MainToolbar offering(withClosed.get());
        QMenu *menu = offering.newSessionButton()->menu();
        QVERIFY(menu);
        QCOMPARE(offering.newSessionButton()->toolTip(),
                 QStringLiteral("New session (Ctrl+Shift+T), or reopen a closed one (Ctrl+Alt+Shift+T)"));
        QStringList titles;
        // Separators are left out, as they carry no title to compare.
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                titles << action->text();
        // Six sessions were closed and five are offered, so the oldest, number 0, is missing. The
        // ampersand is doubled because a single one in an action's text would mark a shortcut
        // letter.
        QCOMPARE(titles, (QStringList{"Closed && 5", "Closed && 4", "Closed && 3", "Closed && 2", "Closed && 1",
                                      "Search Closed Sessions…"}));
        // The search entry is the last action. It opens the Go To palette, which covers the closed
        // sessions that the menu leaves out.
        menu->actions().constLast()->trigger();
        QVERIFY(withClosed->isShowingGoTo());
    }

    void helpTextsNameTheBoundKeys()
    {
        QCOMPARE(MainToolbar::layoutHelp(), QStringLiteral("Grid: every session. Focus: one, with its result "
                                                           "(Ctrl+Shift+Return). Compare: results side by side (Ctrl+Alt+C)."));
        QCOMPARE(MainToolbar::resultHelp(), QStringLiteral("Show or hide the result (Ctrl+Alt+I)"));
    }

    // --------------------------------------------------------------- notice bar

    void noticeWithoutUndoShowsOnlyItsMessage()
    {
        auto library = fixture->library({});
        // Declared before the bar, which is its child, so the bar is destroyed first. The other
        // way round, the window would try to delete an object that lives on the stack.
        QWidget window;
        window.resize(960, 600);
        NoticeBar bar(library.get(), &window);
        library->setNotice(QStringLiteral("Saved."));
        settle();
        QVERIFY(!bar.isHidden());
        QCOMPARE(bar.message(), QStringLiteral("Saved."));
        QVERIFY(bar.undoButton()->isHidden());
        // Centred, 24 above the bottom, only as large as its capsule.
        QCOMPARE(bar.geometry().bottom() + 1, 600 - NoticeBar::bottomMargin);
        // Half of the window's 960 is 480. One pixel of tolerance covers the rounding when the
        // bar's width does not divide evenly.
        QVERIFY(qAbs(bar.geometry().center().x() - 480) <= 1);
        // Well under half of the window, so the bar cannot have been stretched across it.
        QVERIFY(bar.width() < 400);
    }

    void longMessagesAreCutAfterTwoLines()
    {
        auto library = fixture->library({});
        QWidget window;
        window.resize(960, 600);
        NoticeBar bar(library.get(), &window);
        // The 1500 characters are far more than two lines can hold.
        library->setNotice(QString(QStringLiteral("word ")).repeated(300));
        settle();
        // The bar's message contains its line breaks, so splitting at them counts the lines. The
        // cut is marked on the second one.
        const QStringList lines = bar.message().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().endsWith(QStringLiteral("…")));
    }

    void undoClearsTheNoticeThenReversesOnce()
    {
        auto library = fixture->library({});
        QWidget window;
        NoticeBar bar(library.get(), &window);
        int runs = 0;
        // A reversal that fails reports through a notice of its own, which stays.
        library->setNotice(Notice::make(QStringLiteral("Closed “Red”."), [&] {
            ++runs;
            // The old notice must already be gone when the reversal runs. If it were cleared
            // afterwards, the failure notice set on the next line would be cleared with it.
            QVERIFY(!library->notice());
            library->setNotice(QStringLiteral("Couldn't undo. The copy is gone."));
        }));
        settle();
        QVERIFY(!bar.undoButton()->isHidden());
        bar.undoButton()->click();
        QCOMPARE(runs, 1);
        // Neither the click nor the clearing may start the slide away, because a new notice has
        // already taken the old one's place.
        QVERIFY(!bar.isLeaving());
        QVERIFY(library->notice());
        QCOMPARE(library->notice()->message, QStringLiteral("Couldn't undo. The copy is gone."));
        settle();
        QCOMPARE(bar.message(), QStringLiteral("Couldn't undo. The copy is gone."));
        // A second click on the new notice's bar finds no undo to run.
        QVERIFY(bar.undoButton()->isHidden());
        // The new notice came from a plain message, without a reversal, so the count stays at 1.
        QCOMPARE(runs, 1);
    }

    void eachNoticeStaysForItsOwnLife()
    {
        auto library = fixture->library({});
        QWidget window;
        window.resize(960, 600);
        window.show();
        // A short life of 300 ms keeps the test quick; the waits below are chosen around it.
        NoticeBar bar(library.get(), &window, std::chrono::milliseconds(300));
        library->setNotice(QStringLiteral("First."));
        settle();
        QTest::qWait(150);
        // A second notice replaces the first at once and gets a full life.
        library->setNotice(QStringLiteral("Second."));
        // The id tells the two notices apart, so the later check cannot be met by the first one.
        const QUuid second = library->notice()->id;
        settle();
        QCOMPARE(bar.message(), QStringLiteral("Second."));
        QTest::qWait(200);
        // By now 350 ms have passed since the first notice, more than its life, but just 200 ms
        // since the second. A timer left running from the first would have cleared the second by
        // this point.
        QVERIFY(library->notice());
        QCOMPARE(library->notice()->id, second);
        QTRY_VERIFY_WITH_TIMEOUT(!library->notice(), 1000);
        // It leaves sliding away, then hides.
        settle();
        // Either state is right, as the slide may be over before this line runs. The poll after it
        // waits for the end.
        QVERIFY(bar.isLeaving() || bar.isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(bar.isHidden(), 2000);
    }

    // ------------------------------------------------------------------- root

    void baseFollowsWhetherAnyProjectExists()
    {
        auto library = fixture->library({});
        RootView root(*library);
        QVERIFY(qobject_cast<OnboardingView *>(root.onboarding()));
        QVERIFY(!root.splitter());
        QCOMPARE(root.minimumSize(), QSize(960, 600));

        // Creates the quick project. Having any project at all is enough to replace the onboarding
        // with the splitter.
        library->openQuickSessions();
        settle();
        QVERIFY(!root.onboarding());
        QVERIFY(root.splitter());
        // The order matters: the sidebar is the left pane and the main area the right one.
        QCOMPARE(root.splitter()->widget(0), root.sidebar());
        QCOMPARE(root.splitter()->widget(1), root.mainArea());
        QCOMPARE(root.sidebar()->minimumWidth(), 200);
        QCOMPARE(root.sidebar()->maximumWidth(), 320);

        // The last project goes, so the base must return to the onboarding and the splitter must
        // be taken down. quickProject() is dereferenced, so this depends on the quick sessions
        // opened above.
        library->remove(*library->quickProject());
        settle();
        QVERIFY(root.onboarding());
        QVERIFY(!root.splitter());
    }

    void clickOutsideThePaletteOnlyClosesIt()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A"});
        auto library = fixture->library({shop});
        RootView root(*library);
        root.resize(1280, 800);
        root.show();
        // The hit test below finds only visible widgets, so the window has to be on the screen
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        library->setShowingGoTo(true);
        settle();
        QVERIFY(root.palette());
        // A notice that arrives while the palette is open stays beneath it.
        library->setNotice(Notice::make(QStringLiteral("Closed."), [] { QFAIL("the undo ran"); }));
        settle();
        // A click inside the palette keeps it.
        GoToPaletteView *palette = root.palette()->palette();
        // Near the top edge and in the middle across, which is inside the palette view itself and
        // not on the layer around it.
        QTest::mouseClick(palette, Qt::LeftButton, {}, QPoint(palette->width() / 2, 10));
        QVERIFY(library->isShowingGoTo());
        // A click on the notice's Undo, under the palette's layer, only closes the palette.
        NoticeBar *bar = root.noticeBar();
        const QPoint undo = bar->undoButton()->mapTo(&root, bar->undoButton()->rect().center());
        // A simulated click goes straight to the widget it is given. The test therefore asks first
        // which widget lies at that point, as a real click would, and expects the palette's layer
        // instead of the Undo button.
        QWidget *hit = root.childAt(undo);
        QCOMPARE(hit, root.palette());
        // The point is in the root's coordinates and has to be mapped into those of the widget
        // that is clicked.
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&root, undo));
        QVERIFY(!library->isShowingGoTo());
        // The notice is still there, so its undo was not used; had it run, the QFAIL in it would
        // have failed the test.
        QVERIFY(library->notice());
        settle();
        QVERIFY(!root.palette());
    }

    void theTrustSheetFollowsTheQueueAlone()
    {
        // A Claude idea in a copy inside the data folder, which Claude Code does not trust yet.
        const AppPaths paths = fixture->env.freshPaths();
        // The copy's path must lie under the root of the library that will read it. So the paths
        // are chosen first and handed to library() below, and the idea is changed before library()
        // writes the file.
        Project shop = fixture->project(QStringLiteral("Shop"), {"A"});
        Idea &idea = shop.ideas.front();
        idea.agent = AgentKind::claude;
        idea.copyPath = paths.root() + QStringLiteral("/copies/shop-a");
        QDir().mkpath(idea.copyPath);
        auto library = fixture->library({shop}, {}, paths);
        RootView root(*library);
        // Building the view alone starts no session, so nothing is waiting for trust yet.
        QVERIFY(!root.trustSheet());
        // Showing the idea's tile starts it, which queues it.
        root.resize(1280, 800);
        root.show();
        QTRY_COMPARE(int(library->awaitingTrust().size()), 1);
        settle();
        // Held through a QPointer because the sheet may be deleted when it is taken down. The last
        // check accepts that as well as a sheet that is only hidden.
        QPointer<ClaudeTrustSheet> sheet = root.trustSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        // Closing it from outside changes nothing.
        sheet->close();
        settle();
        // The queue still has its entry, so the sheet must be showing again after settle().
        QVERIFY(sheet && sheet->isVisible());
        // The queue emptied elsewhere takes it down.
        library->finishTrust(true);
        QTRY_VERIFY(!sheet || !sheet->isVisible());
        // The fake agent sleeps for 600 seconds, so its terminal is stopped here rather than left
        // running after the test.
        library->session(idea.id)->terminal().stop();
    }

    void screenshotOfTheWorkingLayout()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"Red header", "Blue header"});
        const Project cafe = fixture->project(QStringLiteral("Cafe"), {"Menu"}, ProjectKind::website);
        auto library = fixture->library({shop, cafe});
        library->setScope(Scope::project(shop.id));
        library->setLayout(Layout::focus);
        RootView root(*library);
        root.resize(1280, 800);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        settle();
        // After the focused idea's start, which sets its own status.
        ShellFixture::setStatus(*library, shop.ideas[0], IdeaStatus::working);
        ShellFixture::setStatus(*library, shop.ideas[1], IdeaStatus::needsYou);
        library->setNotice(Notice::make(QStringLiteral("Closed “Menu”."), [] {}));
        settle();
        QTest::qWait(50);
        // A relative path, so the folder is made in the directory the test runs from.
        QDir().mkpath(QStringLiteral("screenshots"));
        const QImage shot = root.grab().toImage();
        // The picture is saved to be looked at and is not compared with another. The test fails
        // here only if it cannot be written.
        QVERIFY(shot.save(QStringLiteral("screenshots/root-focus.png")));
        QCOMPARE(root.mainArea()->title(), QStringLiteral("Shop"));
        // One of the shop's two ideas works and the other waits. The cafe's idea is out of scope
        // and adds nothing.
        QCOMPARE(root.mainArea()->summary(), QStringLiteral("1 working · 1 need you"));
        QVERIFY(!root.mainArea()->toolbar()->tabs()->isHidden());
        // The sidebar starts at its ideal width.
        QCOMPARE(root.sidebar()->width(), 236);
        // Stops both of the shop's terminals, whose fake agents would otherwise sleep on for up to
        // 600 seconds.
        for (const Idea &idea : shop.ideas)
            library->session(idea.id)->terminal().stop();
    }
};

QTEST_MAIN(RootViewTest)
#include "tst_rootview.moc"
