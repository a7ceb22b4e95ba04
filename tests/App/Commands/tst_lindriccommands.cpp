/*
 * Checks the menu items of LindricCommands against a real Library: their titles, enabled state,
 * visibility and keys. Each test describes its projects, and shell() writes them to a library
 * file, loads that and builds the updater, window, undo stack and menus around it. The test then
 * changes the library or triggers an item and looks at the other side. The library changes at
 * once, but the items follow on a later turn of the event loop, so a test either calls settle() to
 * refresh them itself or waits with QTRY_ macros.
 */
#include "App/LindricCommands.h"
#include "App/Model/Library/UndoStack.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Model/Updates/Updater.h"
#include "App/Views/Shell/Shortcuts.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Terminal/TerminalView.h"

#include "LibraryFixture.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QSet>
#include <QtTest>

using namespace lindric;
using namespace lindric::testing;
using Shortcuts::Command;

// The menu bar over a real Library read from a prepared library file.
class CommandsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<LibraryEnvironment> env;
    // Lives as long as the test object, so it outlasts every Library built with it.
    ManualDetector detector;
    QTemporaryDir folders;

    // One window with its menus over a library of the given projects.
    struct Shell {
        // Members are destroyed from last to first, so the window goes while the library and the
        // updater its menus were built on still exist.
        std::unique_ptr<Library> library;
        std::unique_ptr<Updater> updater;
        std::unique_ptr<QMainWindow> window;
        // Created with the window as its parent and therefore not owned here, which is why it is a
        // plain pointer.
        UndoStack *undo = nullptr;
        LindricCommands *commands = nullptr;

        QAction *action(Command command) const { return commands->action(command); }
        // The menus as they are once the model's changes have been taken in.
        void settle() const { commands->refresh(); }
    };

    std::unique_ptr<Shell> shell(const std::vector<Project> &projects, const std::vector<ClosedIdea> &closed = {})
    {
        const AppPaths paths = env->freshPaths();
        QDir().mkpath(paths.root());
        // Must be on disk before the Library below is built, as that is where its projects come
        // from.
        writeLibrary(paths, LibraryFile::make(projects, closed));
        auto made = std::make_unique<Shell>();
        made->library = std::make_unique<Library>(paths, quietOptions(detector));
        made->updater = std::make_unique<Updater>(paths);
        made->window = std::make_unique<QMainWindow>();
        made->undo = new UndoStack(made->window.get());
        // The library and the menus get the same stack, so what the library offers to undo is what
        // the Undo item runs.
        made->library->setUndoStack(made->undo);
        made->commands = new LindricCommands(*made->library, *made->updater, *made->undo, *made->window);
        return made;
    }

    Project project(const QString &name, int ideas, ProjectKind kind = ProjectKind::folder)
    {
        // The UUID in this form is 32 hex digits without braces or hyphens. It gives each call its
        // own folder, even when two projects share a name.
        const QString path = folders.path() + u'/' + name + QUuid::createUuid().toString(QUuid::Id128);
        QDir().mkpath(path);
        Project p = makeProject(name, path, kind);
        for (int i = 0; i < ideas; ++i) {
            // Titles count from 1 and folders from 0: the third idea of "Shop" is "Shop idea 3" in
            // ".../c2".
            Idea idea = makeIdea(QStringLiteral("%1 idea %2").arg(name).arg(i + 1), path + QStringLiteral("/c%1").arg(i), i);
            // Marks the idea as working in its own copy. The Keep item is enabled only for such
            // ideas, so tests that need the opposite set this back.
            idea.inPlace = false;
            p.ideas.push_back(idea);
        }
        return p;
    }

private slots:
    void initTestCase()
    {
        env = std::make_unique<LibraryEnvironment>();
    }

    // Every key of the menus reaches the window through a focused terminal,
    // and no two items share one (Qt would then fire neither).
    void everyItemsKeyPassesTheTerminalAndIsBoundOnce()
    {
        auto s = shell({project(QStringLiteral("Shop"), 2)});
        // Has to run first: it hands the keys to the terminals, and the loop below looks them up
        // there.
        Shortcuts::passThroughTerminals();
        QSet<QString> seen;
        int keyed = 0;
        for (QAction *action : s->commands->allActions()) {
            const QKeySequence key = action->shortcut();
            if (key.isEmpty())
                continue;
            ++keyed;
            QVERIFY2(TerminalView::appShortcuts().contains(key), qPrintable(key.toString() + " stays in the terminal"));
            QVERIFY2(!seen.contains(key.toString()), qPrintable(key.toString() + " is bound twice"));
            seen.insert(key.toString());
            // The key works while the item's window is active, whichever widget in it has the
            // focus.
            QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
        }
        // Every command of the table and the nine idea positions.
        QCOMPARE(keyed, Shortcuts::allCommands().size() + LindricCommands::listedIdeas);
        // The terminals give up every menu key, so a plain Ctrl+Z here would be taken from the
        // program running in them.
        QCOMPARE(s->action(Command::undo)->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Ctrl+Alt+Z"));
    }

    // An empty library leaves these items nothing to act on. They stay in the menu, disabled, and
    // those with changing titles fall back to a default one.
    void withNothingSelectedTheIdeaItemsAreOff()
    {
        auto s = shell({});
        s->settle();
        for (Command command : {Command::closeIdea, Command::pin, Command::focusIdea, Command::reloadResult,
                                Command::reopenClosed, Command::nextSession, Command::previousSession,
                                Command::toggleResult, Command::compare, Command::undo})
            QVERIFY2(!s->action(command)->isEnabled(), qPrintable(s->action(command)->text()));
        QVERIFY(!s->commands->remoteControlAction()->isEnabled());
        QVERIFY(!s->commands->keepAction()->isEnabled());
        QVERIFY(!s->commands->reopenMenuAction()->isEnabled());
        QCOMPARE(s->action(Command::pin)->text(), QStringLiteral("Pin"));
        QCOMPARE(s->commands->remoteControlAction()->text(), QStringLiteral("Turn Off Remote Control"));
        QCOMPARE(s->action(Command::undo)->text(), QStringLiteral("Undo"));
        // These need neither a project nor an idea, so they work in an empty library too.
        for (Command command : {Command::newSession, Command::newSessionWithoutProject, Command::openFolder,
                                Command::openFolderByVoice, Command::goTo, Command::nextWaiting, Command::gallery,
                                Command::settings, Command::quit})
            QVERIFY(s->action(command)->isEnabled());
        // A bare test program runs from no bundle: no update item at all.
        QVERIFY(!s->commands->updateAction());
        QCOMPARE(s->commands->aboutAction()->text(), QStringLiteral("About Ostrel"));
    }

    void selectedIdeaDecidesPinRemoteControlAndKeep_data()
    {
        // The agent travels as an int and is cast back in the test, so AgentKind needs no metatype
        // of its own.
        QTest::addColumn<int>("agent");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("quick");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("remoteOn");
        QTest::addColumn<bool>("keep");
        // The first five columns describe the idea, the last two say which items are enabled.
        // Remote control is on offer for claude alone, whatever the idea's own setting is. Keeping
        // needs an idea in a copy and a project that is not a quick one, so the last two rows fail
        // it for different reasons.
        QTest::newRow("claude in a copy") << int(AgentKind::claude) << false << false << false << true << true << true;
        QTest::newRow("claude that wants no remote") << int(AgentKind::claude) << false << false << true << false << true << true;
        QTest::newRow("codex") << int(AgentKind::codex) << false << false << false << true << false << true;
        QTest::newRow("deepseek") << int(AgentKind::deepseek) << false << false << false << true << false << true;
        QTest::newRow("in the project folder") << int(AgentKind::claude) << true << false << false << true << true << false;
        QTest::newRow("quick session") << int(AgentKind::claude) << false << true << false << true << true << false;
    }

    void selectedIdeaDecidesPinRemoteControlAndKeep()
    {
        QFETCH(int, agent);
        QFETCH(bool, inPlace);
        QFETCH(bool, quick);
        QFETCH(bool, pinned);
        QFETCH(bool, remote);
        QFETCH(bool, remoteOn);
        QFETCH(bool, keep);
        Project p = project(QStringLiteral("Shop"), 1, quick ? ProjectKind::quick : ProjectKind::folder);
        Idea &idea = p.ideas.front();
        idea.agent = AgentKind(agent);
        idea.inPlace = inPlace;
        // A time in pinnedAt is what makes an idea pinned; the test sets no separate flag.
        if (pinned)
            idea.pinnedAt = at(5);
        // Set only to turn it off. The other rows show that an idea as makeIdea() builds it counts
        // as on.
        if (!remote)
            idea.remoteControl = false;
        auto s = shell({p});
        // No idea is selected explicitly. Narrowing the scope to the project is enough to give the
        // items one to act on.
        s->library->setScope(Scope::project(p.id));
        s->settle();
        QVERIFY(s->action(Command::closeIdea)->isEnabled());
        QVERIFY(s->action(Command::pin)->isEnabled());
        QCOMPARE(s->action(Command::pin)->text(), pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin"));
        // The title follows the idea's setting, the enabled state follows the agent. For codex it
        // reads "Turn Off Remote Control" and is disabled all the same.
        QCOMPARE(s->commands->remoteControlAction()->text(),
                 remote ? QStringLiteral("Turn Off Remote Control") : QStringLiteral("Turn On Remote Control"));
        QCOMPARE(s->commands->remoteControlAction()->isEnabled(), remoteOn);
        QCOMPARE(s->commands->keepAction()->isEnabled(), keep);
        QCOMPARE(s->action(Command::focusIdea)->text(), QStringLiteral("Focus on Idea"));
        QVERIFY(s->action(Command::focusIdea)->isEnabled());
    }

    // Pinning through the menu changes the title on the next turn.
    void titlesFollowTheModel()
    {
        Project p = project(QStringLiteral("Shop"), 2);
        auto s = shell({p});
        s->library->setScope(Scope::project(p.id));
        s->action(Command::pin)->trigger();
        QTRY_COMPARE(s->action(Command::pin)->text(), QStringLiteral("Unpin"));

        // Grid: the result items are off; focus turns them on and their titles follow.
        QVERIFY(!s->action(Command::toggleResult)->isEnabled());
        s->action(Command::focusIdea)->trigger();
        // The layout has changed when trigger() returns and needs no wait; the title on the next
        // line does.
        QCOMPARE(s->library->layout(), Layout::focus);
        QTRY_COMPARE(s->action(Command::focusIdea)->text(), QStringLiteral("Show All in Grid"));
        QVERIFY(s->action(Command::toggleResult)->isEnabled());
        QCOMPARE(s->action(Command::toggleResult)->text(), QStringLiteral("Hide Result"));
        s->action(Command::toggleResult)->trigger();
        QVERIFY(!s->library->isShowingResult());
        QTRY_COMPARE(s->action(Command::toggleResult)->text(), QStringLiteral("Show Result"));
        s->action(Command::focusIdea)->trigger();
        QCOMPARE(s->library->layout(), Layout::grid);
    }

    // Compare chosen where comparing is not possible shows the grid: the item
    // offers comparing and is off.
    void compareThatCannotBeShownIsOffered()
    {
        Project p = project(QStringLiteral("Shop"), 1);
        auto s = shell({p});
        s->library->setScope(Scope::project(p.id));
        s->library->setLayout(Layout::compare);
        s->settle();
        // The layout asked for and the layout shown are separate. The item goes by the shown one;
        // otherwise it would offer to leave a comparison that is not on screen.
        QCOMPARE(s->library->shownLayout(), Layout::grid);
        QCOMPARE(s->action(Command::compare)->text(), QStringLiteral("Compare Results"));
        QVERIFY(!s->action(Command::compare)->isEnabled());
    }

    void theIdeaMenuListsTheFirstNineOfTheScope_data()
    {
        QTest::addColumn<int>("ideas");
        // Twelve is more than the menu lists and one is fewer, so both the cut and the unused
        // places are covered.
        QTest::newRow("twelve") << 12;
        QTest::newRow("one") << 1;
    }

    void theIdeaMenuListsTheFirstNineOfTheScope()
    {
        QFETCH(int, ideas);
        Project p = project(QStringLiteral("Shop"), ideas);
        // Three problems in one title: an "&" that Qt would read as a mnemonic mark, a line break,
        // and 89 characters of length.
        p.ideas.front().title = QStringLiteral("R&D\nplan ") + QString(80, u'x');
        auto s = shell({p});
        s->library->setScope(Scope::project(p.id));
        s->settle();
        const QList<QAction *> &items = s->commands->ideaActions();
        // There are nine items whatever the number of ideas. Places without an idea are hidden,
        // not removed: with one idea, eight of them.
        QCOMPARE(items.size(), 9);
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(items[i]->isVisible(), i < ideas);
            // Checked for hidden items as well: a place keeps its key while no idea fills it.
            QCOMPARE(items[i]->shortcut(), Shortcuts::selectIdea(i));
            // The first item is left out because its title is altered for display; it is checked
            // by itself below.
            if (i > 0 && i < ideas)
                QCOMPARE(items[i]->text(), p.ideas[size_t(i)].title);
        }
        // One line, "&" shown as itself, elided.
        const QString first = items[0]->text();
        QVERIFY2(first.startsWith(QStringLiteral("R&&D plan x")) && first.endsWith(QChar(0x2026)), qPrintable(first));
        // The bound holds for the item's text as it stands, with the doubled "&" and the ellipsis
        // counted.
        QVERIFY(first.size() <= LindricCommands::longestTitle + 1);
        // Stepping to another session needs at least two ideas in the scope.
        QCOMPARE(s->action(Command::nextSession)->isEnabled(), ideas >= 2);
        QCOMPARE(s->action(Command::previousSession)->isEnabled(), ideas >= 2);
        if (ideas > 1) {
            items[1]->trigger();
            QCOMPARE(s->library->selectedIdea()->id, p.ideas[1].id);
        }
    }

    void theReopenSubmenuListsTenOfTheOpenProjects()
    {
        Project open = project(QStringLiteral("Shop"), 1);
        const QUuid gone = QUuid::createUuid();
        std::vector<ClosedIdea> closed;
        for (int i = 0; i < 15; ++i) {
            // Closed one minute apart, with "Closed 0" the latest at one minute ago and "Closed
            // 14" the oldest at fifteen, so no two share a time.
            ClosedIdea c = makeClosed(makeIdea(QStringLiteral("Closed %1").arg(i), QStringLiteral("/tmp/c%1").arg(i)),
                                      open, QDateTime::currentDateTimeUtc().addSecs(-60 * (i + 1)));
            closed.push_back(c);
        }
        // Of a removed project: never counted.
        ClosedIdea orphan = makeClosed(makeIdea(QStringLiteral("Orphan"), QStringLiteral("/tmp/o")), open, QDateTime::currentDateTimeUtc());
        // Closed just now, later than all the others, so it would come into the list if ideas
        // without an open project were counted.
        orphan.projectID = gone;
        closed.push_back(orphan);
        auto s = shell({open}, closed);
        s->settle();
        QVERIFY(s->action(Command::reopenClosed)->isEnabled());
        QVERIFY(s->commands->reopenMenuAction()->isEnabled());
        const std::vector<ClosedIdea> reopenable = s->library->reopenable();
        // Sixteen were stored; the orphan is the one left out.
        QCOMPARE(int(reopenable.size()), 15);
        const QList<QAction *> &items = s->commands->closedActions();
        // The menu follows the order of reopenable() and stops at listedClosed, though more could
        // be reopened.
        for (int i = 0; i < LindricCommands::listedClosed; ++i) {
            QVERIFY(items[i]->isVisible());
            QCOMPARE(items[i]->text(), reopenable[size_t(i)].idea.title);
        }
        const QList<QAction *> entries = s->commands->reopenMenu()->actions();
        // The two further entries are the separator and the search item.
        QCOMPARE(entries.size(), LindricCommands::listedClosed + 2);
        QVERIFY(entries[LindricCommands::listedClosed]->isSeparator());
        QCOMPARE(entries.last()->text(), QStringLiteral("Search Closed Sessions…"));

        // The search opens the palette and leaves it open.
        s->commands->searchClosedAction()->trigger();
        QVERIFY(s->library->isShowingGoTo());
        s->commands->searchClosedAction()->trigger();
        QVERIFY(s->library->isShowingGoTo());
        // Go To flips it.
        s->action(Command::goTo)->trigger();
        QVERIFY(!s->library->isShowingGoTo());
    }

    void withOnlyOrphanedClosedIdeasReopeningIsOff()
    {
        Project open = project(QStringLiteral("Shop"), 1);
        ClosedIdea orphan = makeClosed(makeIdea(QStringLiteral("Orphan"), QStringLiteral("/tmp/o")), open, QDateTime::currentDateTimeUtc());
        // Matches no project in the library. The closed list is then not empty, yet nothing in it
        // can be reopened, and the items have to go by the latter.
        orphan.projectID = QUuid::createUuid();
        auto s = shell({open}, {orphan});
        s->settle();
        QVERIFY(!s->action(Command::reopenClosed)->isEnabled());
        QVERIFY(!s->commands->reopenMenuAction()->isEnabled());
    }

    // Undo clears the notice before it runs, so what the reversal reports is
    // what stays; the notice's own Undo cannot run the reversal a second time.
    void aFailedUndoKeepsItsNotice()
    {
        auto s = shell({project(QStringLiteral("Shop"), 1)});
        int runs = 0;
        // The arguments are the notice's text, the name that follows "Undo" in the menu, and the
        // reversal itself. This reversal counts its runs and always fails.
        LibraryTestAccess::offerUndo(*s->library, QStringLiteral("Closed “Shop idea 1”."), QStringLiteral("Close Idea"),
                                     [&runs]() -> std::expected<void, QString> {
                                         ++runs;
                                         return std::unexpected(QStringLiteral("The copy is gone."));
                                     });
        s->settle();
        QAction *undo = s->action(Command::undo);
        QVERIFY(undo->isEnabled());
        QCOMPARE(undo->text(), QStringLiteral("Undo Close Idea"));
        undo->trigger();
        // The reversal runs inside trigger(), so the count and the notice can be read straight
        // away.
        QCOMPARE(runs, 1);
        QVERIFY(s->library->notice());
        // The reversal's own error text is put after "Couldn't undo."
        QCOMPARE(s->library->notice()->message, QStringLiteral("Couldn't undo. The copy is gone."));
        QVERIFY(!s->library->notice()->hasUndo());
        QTRY_VERIFY(!undo->isEnabled());
        QCOMPARE(undo->text(), QStringLiteral("Undo"));
    }

    // From a bundle that names an update host, the Help menu offers the check.
    void withUpdatesTheHelpMenuOffersTheCheck()
    {
        const QString bundle = folders.path() + QStringLiteral("/Ostrel.app");
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                  "<key>CFBundleName</key><string>Ostrel</string>"
                  "<key>UpdatesHost</key><string>https://updates.example.com</string></dict></plist>");
        // Has to come before shell(), since the updater and the menus are built there and the
        // update item exists only if the bundle names a host.
        Bundle::overrideMain(bundle, bundle + QStringLiteral("/Contents/Info.plist"));
        auto s = shell({});
        // Undone before the first check: a failing QVERIFY returns from the function and would
        // leave the override in place for the next test.
        Bundle::resetMain();
        QAction *update = s->commands->updateAction();
        QVERIFY(update);
        QCOMPARE(update->text(), QStringLiteral("Check for Updates…"));
        QVERIFY(update->isEnabled());
    }

    // The keys work in the window's context.
    void aKeyInTheWindowRunsItsCommand()
    {
        auto s = shell({project(QStringLiteral("Shop"), 1)});
        s->window->show();
        // Window shortcuts fire only in the active window, so sending keys before this would do
        // nothing.
        QVERIFY(QTest::qWaitForWindowActive(s->window.get()));
        QTest::keySequence(s->window.get(), Shortcuts::key(Command::goTo));
        QVERIFY(s->library->isShowingGoTo());
        // The same key pressed again closes the palette, as Go To flips it.
        QTest::keySequence(s->window.get(), Shortcuts::key(Command::goTo));
        QVERIFY(!s->library->isShowingGoTo());
    }
};

// Creates a QApplication, which the window and menus need.
QTEST_MAIN(CommandsTest)
#include "tst_lindriccommands.moc"
