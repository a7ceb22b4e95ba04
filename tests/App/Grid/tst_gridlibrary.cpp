/*
 * Exercises the session grid in real windows, with a shell script standing in for the Codex
 * program. Each test writes a library file, builds a Library on it, hands the stored ideas to a
 * grid and looks at the tiles, the sessions behind them and the traces the script leaves on disk.
 * The sessions belong to the Library and the tiles to the window, so a test can destroy one window
 * and open another on the same sessions. Tile creation and process starts arrive through the event
 * loop, so tests wait for the window to be exposed and then poll. The screenshot tests also change
 * the shared theme and put it back at their end.
 */
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Grid/IdeaActions.h"
#include "App/Views/Grid/SessionGrid.h"
#include "App/Views/Grid/SessionTile.h"
#include "App/Views/Grid/TileHeader.h"
#include "App/Views/Terminal/SessionTerminal.h"
#include "App/Views/Terminal/TerminalHost.h"
#include "LindricDesign/Tokens/Theme.h"

#include "LibraryFixture.h"

#include <QApplication>
#include <QStackedWidget>
#include <QtTest>

using namespace lindric;
using namespace lindric::testing;

// The macro specialises a template in the global namespace, so it stands outside any namespace and
// names the type in full.
Q_DECLARE_METATYPE(lindric::TerminalEngine)

// The grid over a real Library: stored ideas start only when their tile is
// really shown, once, and their terminal survives the grid.
class GridLibraryTest : public QObject {
    Q_OBJECT
    std::unique_ptr<LibraryEnvironment> env;
    // Shared by the libraries of all tests here. No test makes it deliver a result, so they run
    // with agent detection still open.
    ManualDetector detector;
    // Lasts as long as the test object and is deleted with it, so the folders of one test are
    // still there while later tests run.
    QTemporaryDir projects;

    // A fake Codex that notes each start in its folder and waits.
    void installFakeAgent()
    {
        // The script appends a line for each run, so a second start shows as a second line instead
        // of overwriting the first. It prints once so that tests can wait for output, and `exec`
        // puts sleep in the shell's place, leaving one process to stop.
        writeFile(env->home + QStringLiteral("/.local/bin/codex"),
                  "#!/bin/sh\necho started >> \"$PWD/starts\"\nprintf 'fake codex ready\\n'\nexec sleep 600\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // What was written to disk, for tests to compare with. The ideas are copies: they give
    // identifiers and paths, while current state has to be asked of the Library.
    struct Stored {
        AppPaths paths;
        Project project;
        std::vector<Idea> ideas;
    };

    // Writes a library file with one project and `count` Codex ideas, each in a folder of its own.
    // With a count of 2 the titles are "Idea 0" and "Idea 1". It must run before the Library is
    // built on the returned paths, since that is where the Library gets its projects.
    Stored storeIdeas(int count)
    {
        // The random part keeps calls apart inside the shared temporary folder. Without it a later
        // test would find the `starts` files of an earlier one and count too many starts.
        const QString folder = projects.path() + QStringLiteral("/shop-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        QDir().mkpath(folder);
        Stored stored{env->freshPaths(), makeProject(QStringLiteral("Shop"), folder), {}};
        for (int i = 0; i < count; ++i) {
            const QString copy = folder + QStringLiteral("/idea-%1").arg(i);
            QDir().mkpath(copy);
            Idea idea = makeIdea(QStringLiteral("Idea %1").arg(i), copy, i);
            idea.agent = AgentKind::codex;
            // Each idea works in its own copy folder, which is what lets starts() tell the agents
            // apart.
            idea.inPlace = false;
            stored.project.ideas.push_back(idea);
        }
        // Taken after the loop, so that the list and the stored project hold the same ideas with
        // the same identifiers.
        stored.ideas = stored.project.ideas;
        LibraryFile file;
        file.projects = {stored.project};
        QDir().mkpath(stored.paths.root());
        writeLibrary(stored.paths, file);
        return stored;
    }

    // A grid filling a window of that size, shown.
    static SessionGrid *showGrid(QWidget &window, Library &library, const std::vector<Idea> &ideas, bool showsProject,
                                 QSize size)
    {
        // The window is the grid's parent and deletes it, so callers keep the returned pointer no
        // longer than the window. Exposure is not awaited here; callers do that before they look
        // at tiles.
        auto *grid = new SessionGrid(&library, &window);
        grid->setIdeas(ideas, showsProject);
        window.resize(size);
        grid->resize(size);
        window.show();
        return grid;
    }

    static int starts(const Idea &idea)
    {
        // Counts the lines the fake agent appended in the idea's folder. The tests rely on a
        // missing file counting as 0, which is the state before the first start.
        return readFile(idea.copyPath + QStringLiteral("/starts")).count("started");
    }

private slots:
    void initTestCase()
    {
        // The environment has to exist first, because the fake agent is written into its home
        // folder.
        env = std::make_unique<LibraryEnvironment>();
        installFakeAgent();
    }

    // Puts the grid on the second page of a stack, so that the window is exposed while the grid is
    // not, then switches pages back and forth and counts starts.
    void hiddenGridsStartNothingAndAShownTileStartsOnce()
    {
        Stored stored = storeIdeas(2);
        Library library(stored.paths, quietOptions(detector));
        QCOMPARE(int(library.projects().size()), 1);

        QWidget window;
        auto *pages = new QStackedWidget(&window);
        auto *other = new QWidget;
        auto *grid = new SessionGrid(&library);
        pages->addWidget(other);
        pages->addWidget(grid); // built, but on a hidden page
        grid->setIdeas(stored.ideas, false);
        window.resize(1000, 700);
        pages->resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // That nothing happens cannot be polled for, so the test gives a wrong start 200 ms to
        // show itself.
        QTest::qWait(200);
        for (const Idea &idea : stored.ideas) {
            // Looks from both sides: the session's own record, and the file a process would have
            // left.
            QVERIFY(!library.session(idea.id)->hasRun());
            QCOMPARE(starts(idea), 0);
        }

        pages->setCurrentWidget(grid);
        // The count rises only after a process has been launched and has written its line, hence
        // the polling with a generous limit.
        for (const Idea &idea : stored.ideas)
            QTRY_COMPARE_WITH_TIMEOUT(starts(idea), 1, 10000);
        // Showing again starts nothing more.
        pages->setCurrentWidget(other);
        pages->setCurrentWidget(grid);
        QTest::qWait(300);
        for (const Idea &idea : stored.ideas) {
            QCOMPARE(starts(idea), 1);
            // Ends the fake agent, which would otherwise sleep for 600 seconds by its own script.
            library.session(idea.id)->terminal().stop();
        }
    }

    void theTerminalOutlivesItsGrid()
    {
        Stored stored = storeIdeas(1);
        Library library(stored.paths, quietOptions(detector));
        const Idea idea = stored.ideas.front();
        IdeaSession *session = library.session(idea.id);
        QVERIFY(session);
        // A QPointer becomes null when its widget is deleted, so the check after the window is
        // gone really tells whether the view survived.
        QPointer<QWidget> view = session->terminal().view();
        // Declared outside the block so that the process of the first window can be compared with
        // the one found after it.
        std::optional<int32_t> pid;
        {
            // The inner scope is the point of the test: at its end the window is destroyed and
            // takes the grid and its tiles with it.
            QWidget window;
            auto *grid = new SessionGrid(&library, &window);
            grid->resize(800, 500);
            grid->setIdeas(stored.ideas, true);
            window.resize(800, 500);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTRY_VERIFY_WITH_TIMEOUT(session->terminal().processID().has_value(), 10000);
            pid = session->terminal().processID();
            // The tile may not exist on the first polls, so its pointer is tested before it is
            // followed. Holding the view means the terminal widget has moved into this grid's
            // tile.
            QTRY_VERIFY(grid->tile(idea.id) && grid->tile(idea.id)->terminal()->host()->holdsView());
            QCOMPARE(grid->tile(idea.id)->header()->title(), QStringLiteral("Idea 0"));
            // The grid was told to show projects, so the project's name stands before the agent's.
            QCOMPARE(grid->tile(idea.id)->header()->subtitle(), QStringLiteral("Shop · Codex"));
        }
        QVERIFY(view);
        // A host that goes away must hand its view to the parking widget. Left as a child of the
        // window, the view would have been deleted with it.
        QCOMPARE(view->parentWidget(), TerminalHost::parking());
        QCOMPARE(session->terminal().processID(), pid);

        // A new grid takes the same view back; nothing restarts.
        QWidget window;
        auto *grid = new SessionGrid(&library, &window);
        grid->setIdeas(stored.ideas, false);
        window.resize(800, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(grid->tile(idea.id) && grid->tile(idea.id)->terminal()->host()->holdsView());
        // The same widget is back, not a new one made for the second grid.
        QCOMPARE(session->terminal().view(), view.data());
        QTest::qWait(200);
        // The file has collected starts since the beginning of the test, so 1 covers both grids.
        QCOMPARE(starts(idea), 1);
        session->terminal().stop();
    }

    void aClickIntoATerminalSelectsItsIdea()
    {
        Stored stored = storeIdeas(2);
        Library library(stored.paths, quietOptions(detector));
        QWidget window;
        SessionGrid *grid = showGrid(window, library, stored.ideas, false, QSize(900, 500));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Qt delivers focus events to widgets of the active window, and the selection checked
        // below follows from such an event.
        QApplication::setActiveWindow(&window);
        const Idea first = stored.ideas.front();
        QTRY_VERIFY(grid->tile(first.id) && grid->tile(first.id)->terminal()->host()->holdsView());
        // Selects the other idea first, so that the change seen below can come only from the
        // focus.
        library.select(stored.ideas.back());
        QCOMPARE(library.selectedIdea()->id, stored.ideas.back().id);
        QWidget *view = library.session(first.id)->terminal().view();
        // Stands for the click: the mouse reason is what a real press into the terminal would
        // give. The next check does not poll, so the selection has to follow within this call.
        view->setFocus(Qt::MouseFocusReason);
        QCOMPARE(library.selectedIdea()->id, first.id);
        QTRY_VERIFY(grid->tile(first.id)->isSelected());
        // Selection moves the keyboard to the selected tile's terminal.
        library.select(stored.ideas.back());
        // The opposite direction is polled, because the keyboard may follow a selection later,
        // through the event loop.
        QTRY_VERIFY(library.session(stored.ideas.back().id)->terminal().view()->hasFocus());
        for (const Idea &idea : stored.ideas)
            library.session(idea.id)->terminal().stop();
    }

    void aGoneCopyShowsWhyAndShowInFilesSaysSoToo()
    {
        Stored stored = storeIdeas(1);
        const Idea idea = stored.ideas.front();
        // Removed before the Library is built, so the session meets a missing folder at its first
        // start.
        QDir(idea.copyPath).removeRecursively();
        Library library(stored.paths, quietOptions(detector));
        QWidget window;
        SessionGrid *grid = showGrid(window, library, stored.ideas, false, QSize(800, 500));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(grid->tile(idea.id));
        SessionTerminal *terminal = grid->tile(idea.id)->terminal();
        // The restart bar and the notice must use the same sentence, so one expected text serves
        // both checks.
        const QString gone = QStringLiteral("Its copy is gone from %1.").arg(idea.copyPath);
        QTRY_VERIFY(terminal->showsRestartBar());
        QCOMPARE(terminal->restartText(), gone);
        QCOMPARE(library.session(idea.id)->status(), IdeaStatus::failed);
        IdeaActions::showInFiles(&library, idea.id);
        QVERIFY(library.notice());
        QCOMPARE(library.notice()->message, gone);
        QCOMPARE(library.project(idea.id)->ideas.size(), size_t(1)); // the idea is kept
    }

    void screenshotsOfEachStatusInBothSchemes()
    {
        Stored stored = storeIdeas(5);
        Library library(stored.paths, quietOptions(detector));
        // Matched to the ideas by index: idea 1 needs the user and gets a message, and idea 2 is
        // the one selected for the picture.
        const IdeaStatus statuses[] = {IdeaStatus::working, IdeaStatus::needsYou, IdeaStatus::done,
                                       IdeaStatus::failed, IdeaStatus::idle};
        QDir().mkpath(QStringLiteral("screenshots"));
        // Both rounds use the same Library and sessions with a new window each, so a round has to
        // leave the sessions stopped.
        for (bool dark : {false, true}) {
            Theme::shared().setOverride(Look{dark, {}, true});
            QWidget window;
            SessionGrid *grid = showGrid(window, library, stored.ideas, true, QSize(1100, 620));
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            for (int i = 0; i < 5; ++i) {
                IdeaSession *session = library.session(stored.ideas[size_t(i)].id);
                // Statuses are set once the agent has printed, so its output
                // cannot change them afterwards.
                QTRY_VERIFY(session->hasRun());
                QTRY_VERIFY_WITH_TIMEOUT(session->hasOutput(), 10000);
                session->set(statuses[i], i == 1 ? std::optional<QString>(QStringLiteral("Codex is asking something."))
                                                 : std::nullopt);
            }
            library.select(stored.ideas[2]);
            QTest::qWait(300);
            const QImage shot = window.grab().toImage();
            QVERIFY(shot.save(QStringLiteral("screenshots/grid-%1.png").arg(dark ? "dark" : "light")));
            // The selected tile shows its controls; the others only while hovered.
            for (const Idea &idea : stored.ideas) {
                SessionTile *tile = grid->tile(idea.id);
                // Hovering is allowed for because the real pointer may happen to rest over the
                // window while the test runs.
                QCOMPARE(tile->header()->showsFocus(), idea.id == stored.ideas[2].id || tile->isHovering());
            }
            // The needs-you line shows above its terminal.
            QCOMPARE(grid->tile(stored.ideas[1].id)->terminal()->needsYouText(),
                     QStringLiteral("Codex is asking something."));
            // The next round starts from stopped agents: their exits must not
            // arrive after its statuses are set.
            for (const Idea &idea : stored.ideas)
                library.session(idea.id)->terminal().stop();
            // All agents are told to stop before the first wait, so they end side by side instead
            // of one after another.
            for (const Idea &idea : stored.ideas)
                QTRY_VERIFY_WITH_TIMEOUT(!library.session(idea.id)->isRunning(), 10000);
            // Lets events still queued from the exits be handled before the next round sets
            // statuses.
            QTest::qWait(50);
        }
        // The theme is one object for the whole process, so the override would carry over into the
        // following tests.
        Theme::shared().setOverride(std::nullopt);
    }

    void screenshotsOfAHoveredHeaderTheRestartBarAndTheDraftCell()
    {
        Stored stored = storeIdeas(3);
        QDir(stored.ideas[1].copyPath).removeRecursively();  // its tile shows the restart bar
        Library library(stored.paths, quietOptions(detector));
        QDir().mkpath(QStringLiteral("screenshots"));
        for (bool dark : {false, true}) {
            Theme::shared().setOverride(Look{dark, {}, true});
            const QString scheme = QLatin1String(dark ? "dark" : "light");
            QWidget window;
            SessionGrid *grid = showGrid(window, library, stored.ideas, true, QSize(1100, 520));
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTRY_VERIFY_WITH_TIMEOUT(library.session(stored.ideas[0].id)->hasOutput(), 10000);
            SessionTerminal *stopped = grid->tile(stored.ideas[1].id)->terminal();
            QTRY_VERIFY(stopped->showsRestartBar());

            // A hovered header shows its controls, an unhovered one does not.
            SessionTile *hovered = grid->tile(stored.ideas[0].id);
            // Sets the hover state directly, so the test does not depend on where the pointer is.
            hovered->setHovering(true);
            QVERIFY(hovered->header()->showsFocus());
            for (const Idea &idea : stored.ideas) {
                const SessionTile *tile = grid->tile(idea.id);
                QCOMPARE(tile->header()->showsFocus(), tile->isHovering() || tile->isSelected());
            }

            // The draft takes the last cell, after every idea.
            library.select(stored.ideas[2]);
            // Opened after an idea was selected, so the loop below also shows that a draft takes
            // the selection away.
            library.setDraft(SessionDraft{});
            QTRY_VERIFY(grid->draftCell() && grid->draftCell()->isVisible());
            QTest::qWait(300);
            const QRect draft = grid->draftCell()->geometry();
            for (const Idea &idea : stored.ideas) {
                const QRect tile = grid->tile(idea.id)->geometry();
                // Compares in reading order: a lower row comes later whatever its left edge, and
                // within one row the cell further right does. A draft that begins a new row passes
                // by its top alone.
                QVERIFY(draft.top() > tile.top() || (draft.top() == tile.top() && draft.left() > tile.left()));
                QVERIFY(!grid->tile(idea.id)->isSelected());  // no tile is selected while a draft is open
            }
            QCOMPARE(draft.size(), grid->tile(stored.ideas[0].id)->size());

            const QImage header = hovered->header()->grab().toImage();
            const QImage bar = stopped->grab().toImage();
            const QImage cell = grid->draftCell()->grab().toImage();
            QVERIFY(header.save(QStringLiteral("screenshots/header-hovered-%1.png").arg(scheme)));
            QVERIFY(bar.save(QStringLiteral("screenshots/restart-bar-%1.png").arg(scheme)));
            QVERIFY(cell.save(QStringLiteral("screenshots/draft-cell-%1.png").arg(scheme)));
            QVERIFY(window.grab().toImage().save(QStringLiteral("screenshots/grid-with-draft-%1.png").arg(scheme)));
            // The restart bar floats at the bottom of the stopped terminal:
            // its prominent "Start Again" sits at the right end of that row.
            const int barRow = bar.height() - 8 - 18;
            int accent = 0;
            // Counts clearly blue pixels in the last 120 columns. Grey has about equal red and
            // blue and adds nothing, while a colour with red 40 and blue 230 counts, as 230 is
            // more than 100. More than 20 such pixels are taken as the button.
            for (int x = bar.width() - 120; x < bar.width(); ++x) {
                const QColor c = bar.pixelColor(x, barRow);
                accent += c.blue() > c.red() + 60;
            }
            QVERIFY(accent > 20);
            QCOMPARE(stopped->restartText(), QStringLiteral("Its copy is gone from %1.").arg(stored.ideas[1].copyPath));
            // Closes the draft so that the second round begins without one and its first header
            // checks see plain tiles.
            library.setDraft(std::nullopt);
            for (const Idea &idea : stored.ideas)
                library.session(idea.id)->terminal().stop();
            for (const Idea &idea : stored.ideas)
                QTRY_VERIFY_WITH_TIMEOUT(!library.session(idea.id)->isRunning(), 10000);
            QTest::qWait(50);
        }
        Theme::shared().setOverride(std::nullopt);
    }
};

// The macro creates the application object before the test object, which widgets need.
QTEST_MAIN(GridLibraryTest)
#include "tst_gridlibrary.moc"
