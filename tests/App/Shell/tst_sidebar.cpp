/*
 * Exercises the sidebar's widgets and model against a library that each test builds from one
 * shared fixture. A test changes the library or sends input to a widget, then checks that the
 * other side followed. Changes that arrive through the event loop need settle() or a QTRY macro
 * before the check; where a check follows directly, the immediate effect is part of what is
 * tested. The folder opener gets its microphone, agent and lookup from openerOptions(), so the
 * tests decide when it listens and how long it asks.
 */
#include "App/Model/Navigation/FolderOpener.h"
#include "App/Views/Shell/DroppedFolders.h"
#include "App/Views/Shell/FolderOpenerCard.h"
#include "App/Views/Shell/IdeaTabs.h"
#include "App/Views/Shell/Sidebar.h"
#include "App/Views/Shell/SidebarModel.h"
#include "LindricDesign/Components/IdeaTab.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Tokens/Status.h"

#include "ShellFixture.h"

#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QtTest>

using namespace lindric;
using namespace lindric::testing;

namespace {

// A microphone the test speaks into.
class ScriptedListener final : public SpeechListener {
public:
    explicit ScriptedListener(bool *on) : m_on(on) {}
    // Grants access without suspending, so no permission prompt can hold up a test.
    QCoro::Task<bool> requestAccess() override { co_return true; }
    // The text callback is dropped, so this microphone never delivers words. Text in the opener
    // comes from typing or from setText().
    std::expected<void, Problem> start(const QStringList &, OnText) override
    {
        *m_on = true;
        return {};
    }
    void stop() override { *m_on = false; }
    void cancel() override { *m_on = false; }
    bool isListening() const override { return *m_on; }

private:
    // Not owned. It points at SidebarTest::micOn, which has to outlive each listener made for it.
    bool *m_on;
};

// An agent lookup that answers only when told.
class Lookup : public QObject {
    Q_OBJECT
public:
    void answer(std::optional<QString> folder) { emit answered(folder); }
signals:
    void answered(std::optional<QString> folder);
};

} // namespace

// The sidebar's rows, selection, drops and menus, the folder opener card and
// the idea tabs, over a real Library.
class SidebarTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ShellFixture> fixture;
    // Written by the listeners and read by the tests, and it keeps its value from one test to the
    // next. A test that starts listening must end with it false.
    bool micOn = false;
    Lookup lookup;

    // Two passes, so that work queued while the first one runs gets handled as well.
    static void settle() { QCoreApplication::processEvents(); QCoreApplication::processEvents(); }

    static QStringList titles(const SidebarModel &model)
    {
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << model.index(row).data().toString();
        return shown;
    }

    // One int per idea, each a Status value rather than an IdeaStatus, read from the project's
    // row.
    static QList<int> dots(const SidebarModel &model, int row)
    {
        return model.index(row).data(SidebarModel::statusesRole).value<QList<int>>();
    }

    // Shows the sidebar alone at its ideal width; whether it came on screen.
    static bool showAtSidebarSize(Sidebar &sidebar)
    {
        sidebar.resize(236, 600);
        sidebar.show();
        // Returned instead of verified here: QVERIFY leaves the function it stands in without a
        // value, so the caller has to be the one that stops.
        return QTest::qWaitForWindowExposed(&sidebar);
    }

    // Reads fixture->env, so it works only once initTestCase() has made the fixture. The callbacks
    // capture this test object, which outlives the openers made in its tests.
    FolderOpener::Options openerOptions()
    {
        FolderOpener::Options options;
        options.makeListener = [this] { return std::make_unique<ScriptedListener>(&micOn); };
        // Reporting an agent is what lets submit() reach the asking phase.
        // aProblemReplacesTheKeyHints swaps this callback for one that finds none and gets a
        // problem instead.
        options.agent = [] { return AgentInstall{AgentKind::claude, QStringLiteral("/usr/bin/claude"), {}, true}; };
        options.find = [this](QString, AgentInstall) -> QCoro::Task<std::optional<QString>> {
            // All that is needed from `this` is read before the co_await. The resumed part uses
            // only the coroutine's own locals, so it does not depend on the lambda still being
            // there.
            QPointer<Lookup> waiting = &lookup;
            // Suspends until Lookup::answered is emitted, which holds the opener in its asking
            // phase while a test looks at the card.
            const std::optional<QString> folder = co_await qCoro(waiting.data(), &Lookup::answered);
            co_return folder;
        };
        options.openFolder = [](QString) -> QCoro::Task<> { co_return; };
        options.home = fixture->env.home;
        return options;
    }

private slots:
    void initTestCase() { fixture = std::make_unique<ShellFixture>(); }

    // -------------------------------------------------------------- the rows

    void rowsCountsAndTheQuickProject()
    {
        Project shop = fixture->project(QStringLiteral("Shop"), {"A", "B"});
        // The pin is set on the test's own copy, so it has to come before the library is built
        // from that copy.
        shop.ideas[0].pinnedAt = at(5);
        const Project quick = fixture->project(QStringLiteral("Sessions"), {"Q"}, ProjectKind::quick);
        const Project cafe = fixture->project(QStringLiteral("Cafe"), {});

        auto library = fixture->library({shop, quick, cafe});
        SidebarModel model(library.get());
        // The quick project was passed between Shop and Cafe but stands above the Projects header.
        // Cafe has no ideas and still gets a row.
        QCOMPARE(titles(model), (QStringList{"Pinned", "All Sessions", "Sessions", "Projects", "Shop", "Cafe"}));
        QCOMPARE(model.index(0).data(SidebarModel::countRole).toInt(), 1);
        // The quick project's ideas count among all sessions.
        QCOMPARE(model.index(1).data(SidebarModel::countRole).toInt(), 3);
        QCOMPARE(model.kindAt(2), SidebarModel::RowKind::quickProject);
        // Row 3 is the Projects header, which must not become a selection because the selection
        // stands for a scope.
        QVERIFY(!(model.flags(model.index(3)) & Qt::ItemIsSelectable));

        auto plain = fixture->library({cafe});
        SidebarModel without(plain.get());
        // Without a quick project its row is gone altogether and the header moves up from row 3 to
        // row 2. Pinned stays even with a count of 0.
        QCOMPARE(titles(without), (QStringList{"Pinned", "All Sessions", "Projects", "Cafe"}));
        QCOMPARE(without.index(0).data(SidebarModel::countRole).toInt(), 0);
    }

    void oneDotPerIdeaInIdeaOrder()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A", "B", "C"});
        auto library = fixture->library({shop});
        ShellFixture::setStatus(*library, shop.ideas[0], IdeaStatus::working);
        // An idea without a session must still give a dot. If it were skipped, the dots after it
        // would move up and stand for the wrong ideas.
        LibraryTestAccess::dropSession(*library, shop.ideas[1].id);
        ShellFixture::setStatus(*library, shop.ideas[2], IdeaStatus::done);
        SidebarModel model(library.get());
        const int row = model.rowOf(Scope::project(shop.id));
        QCOMPARE(dots(model, row), (QList<int>{int(Status::working), int(Status::idle), int(Status::done)}));
    }

    void aStatusChangeAnnouncesOneRowAndNeverResets()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A"});
        const Project cafe = fixture->project(QStringLiteral("Cafe"), {"B", "C"});
        auto library = fixture->library({shop, cafe});
        SidebarModel model(library.get());
        // The spies are attached after the model is built, so they record only what the status
        // change causes.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // A baseline, because building the model may itself count as a rebuild. Only the
        // difference matters below.
        const int rebuilds = model.rebuildCount();

        ShellFixture::setStatus(*library, cafe.ideas[1], IdeaStatus::needsYou);
        settle();
        QCOMPARE(changed.size(), 1);
        const int row = model.rowOf(Scope::project(cafe.id));
        // Arguments 0 and 1 of dataChanged are the first and last changed index. Both on the same
        // row means that no neighbour was announced with it.
        QCOMPARE(changed.front().at(0).toModelIndex().row(), row);
        QCOMPARE(changed.front().at(1).toModelIndex().row(), row);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(model.rebuildCount(), rebuilds);
        // Cafe's first idea was left alone and stays idle, so the new status landed on the second
        // dot only.
        QCOMPARE(dots(model, row), (QList<int>{int(Status::idle), int(Status::needsYou)}));
    }

    void aStatusChangeRepaintsOnlyItsRow()
    {
        const Project cafe = fixture->project(QStringLiteral("Cafe"), {"B"});
        auto library = fixture->library({fixture->project(QStringLiteral("Shop"), {"A"}), cafe});
        Sidebar sidebar(library.get());
        QVERIFY(showAtSidebarSize(sidebar));
        // Lets the paints of the first showing pass before the filter is installed. Otherwise they
        // would cover the whole list and the region would say nothing about the change.
        settle();

        // What the list's viewport paints next.
        struct Painted : QObject {
            QRegion region;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint)
                    region += static_cast<QPaintEvent *>(event)->region();
                // False lets the event go on to the viewport, so the list still paints itself
                // while it is being watched.
                return false;
            }
        } painted;
        // An item view draws its rows on the viewport, so a filter on the list itself would not
        // see these paints.
        sidebar.list()->viewport()->installEventFilter(&painted);
        ShellFixture::setStatus(*library, cafe.ideas[0], IdeaStatus::done);
        QTRY_VERIFY(!painted.region.isEmpty());
        // The wait above ends with the first paint. This gives a second, unwanted one the chance
        // to arrive and widen the region.
        settle();
        const QRect row = sidebar.list()->visualRect(sidebar.model()->index(sidebar.model()->rowOf(Scope::project(cafe.id))));
        // Had Shop's row been painted too, the bounding rectangle would be two rows high and the
        // comparison would fail.
        QCOMPARE(painted.region.boundingRect(), row);
    }

    // ------------------------------------------------------------- selection

    void theSelectionIsTheScope()
    {
        const Project cafe = fixture->project(QStringLiteral("Cafe"), {"B"});
        auto library = fixture->library({fixture->project(QStringLiteral("Shop"), {"A"}), cafe});
        Sidebar sidebar(library.get());
        QVERIFY(showAtSidebarSize(sidebar));

        // A click sets the scope.
        const int cafeRow = sidebar.model()->rowOf(Scope::project(cafe.id));
        QListView *list = sidebar.list();
        // The click goes to the viewport because visualRect() is given in the viewport's
        // coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(sidebar.model()->index(cafeRow)).center());
        QCOMPARE(library->scope(), std::optional(Scope::project(cafe.id)));
        // A click on the header changes nothing.
        const int header = cafeRow - 2;
        QCOMPARE(sidebar.model()->kindAt(header), SidebarModel::RowKind::header);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(sidebar.model()->index(header)).center());
        QCOMPARE(library->scope(), std::optional(Scope::project(cafe.id)));

        // A scope set elsewhere is highlighted; one without a row highlights none.
        library->setScope(Scope::pinned());
        settle();
        QCOMPARE(list->selectionModel()->selectedIndexes(), (QModelIndexList{sidebar.model()->index(0)}));
        // A fresh id belongs to no project, so no row can match it. The earlier highlight on
        // Pinned must be cleared, not left standing.
        library->setScope(Scope::project(QUuid::createUuid()));
        settle();
        QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());
    }

    // --------------------------------------------------------------- drops

    void droppedFoldersOpenInOrderAndTheLastIsShown()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A"});
        auto library = fixture->library({shop});
        Sidebar sidebar(library.get());
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QTemporaryDir dropped;
        QStringList folders;
        for (const char *name : {"one", "two", "three"}) {
            folders << dropped.filePath(name);
            QDir().mkpath(folders.back());
        }
        writeFile(dropped.filePath("notes.txt"), "notes");
        QList<QUrl> urls;
        for (const QString &folder : folders)
            urls << QUrl::fromLocalFile(folder);
        urls << QUrl::fromLocalFile(dropped.filePath("notes.txt")) << QUrl::fromLocalFile(dropped.filePath("missing"))
             << QUrl(QStringLiteral("https://example.com/site/"));
        // The folder already open as a project, again: found, not added.
        urls.insert(1, QUrl::fromLocalFile(shop.path));

        QMimeData mime;
        mime.setUrls(urls);
        // The event keeps a pointer to the mime data and does not copy it, so `mime` has to live
        // until the drop has been handled.
        QDragEnterEvent entering(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&sidebar, &entering);
        QVERIFY(entering.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&sidebar, &drop);
        QVERIFY(drop.isAccepted());
        // Shop and the three new folders make 4. The wait allows for folders that are added after
        // the drop event has returned.
        QTRY_COMPARE(int(library->projects().size()), 4);
        QStringList paths;
        for (const Project &p : library->projects())
            paths << p.path;
        // Shop was there first, so skipping one entry leaves the added folders, which must be in
        // the order they were dropped.
        QCOMPARE(paths.mid(1), folders);
        QTRY_COMPARE(library->scope(), std::optional(Scope::project(library->projects().back().id)));

        // Files, missing paths and other schemes alone: refused.
        QMimeData none;
        // Skips one, Shop, two and three and leaves the file, the missing path and the web
        // address. Inserting another folder above must move this index.
        none.setUrls(urls.mid(4));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &none, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&sidebar, &enter);
        QVERIFY(!enter.isAccepted());
    }

    // ---------------------------------------------------------------- menus

    void projectRowsOfferShowAndRemove()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A"});
        const Project quick = fixture->project(QStringLiteral("Sessions"), {}, ProjectKind::quick);
        auto library = fixture->library({quick, shop});
        library->setScope(Scope::project(shop.id));
        Sidebar sidebar(library.get());
        // The quick project and the fixed rows have nothing to show or remove, so they give a null
        // menu rather than an empty one.
        QCOMPARE(sidebar.menuForRow(sidebar.model()->rowOf(Scope::project(quick.id))), nullptr);
        QCOMPARE(sidebar.menuForRow(0), nullptr);

        // The caller deletes the menu. It is declared after the sidebar and is therefore destroyed
        // before it.
        std::unique_ptr<QMenu> menu{sidebar.menuForRow(sidebar.model()->rowOf(Scope::project(shop.id)))};
        QVERIFY(menu);
        const QList<QAction *> items = menu->actions();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->text(), QStringLiteral("Show in Files"));
        QVERIFY(items[1]->isSeparator());
        QCOMPARE(items[2]->text(), QStringLiteral("Remove from Ostrel"));
        // Removing, at once: the folder stays; the scope moves as the Library decides.
        items[2]->trigger();
        QCOMPARE(int(library->projects().size()), 1);
        QVERIFY(QFileInfo(shop.path).isDir());
        // The scope pointed at the removed project. It moves to the one that is left, so it never
        // names a project the library no longer has.
        QCOMPARE(library->scope(), std::optional(Scope::project(quick.id)));
    }

    // ----------------------------------------------------- folder opener card

    void theCardFollowsTheOpener()
    {
        auto library = fixture->library({fixture->project(QStringLiteral("Shop"), {})});
        Sidebar sidebar(library.get());
        sidebar.resize(236, 600);
        sidebar.show();
        QVERIFY(!sidebar.card());
        QCOMPARE(sidebar.voiceButton()->toolTip(), QStringLiteral("Say a folder's name to open it (Ctrl+Alt+O)"));

        // The library is the opener's parent. The QPointer turns null when the opener is deleted,
        // so a test can tell that it is gone.
        QPointer<FolderOpener> opener = new FolderOpener(library.get(), openerOptions(), library.get());
        library->setFolderOpener(opener);
        settle();
        QVERIFY(sidebar.card());
        QCOMPARE(sidebar.card()->opener(), opener.data());
        // Above the buttons.
        QVERIFY(sidebar.card()->geometry().bottom() < sidebar.openButton()->geometry().top());
        // Asks the sidebar which child would have the focus, which holds even when the window is
        // not the active one.
        QTRY_COMPARE(sidebar.focusWidget(), sidebar.card()->field());

        opener->cancel();
        settle();
        QVERIFY(!sidebar.card());
    }

    void typingEndsListeningAndKeepsTheText()
    {
        auto library = fixture->library({});
        QPointer<FolderOpener> opener = new FolderOpener(library.get(), openerOptions(), library.get());
        library->setFolderOpener(opener);
        // The task is kept in a local and not awaited, since the test has to go on while listening
        // lasts. ScriptedListener::start() shows that it began by setting micOn.
        auto listening = opener->listen();
        QTRY_VERIFY(micOn);
        // The card is made while listening is already under way, so it has to take its state from
        // the opener and not wait for a change.
        FolderOpenerCard card(opener);
        card.show();
        settle();
        QCOMPARE(card.statusText(), QStringLiteral("Listening. Pause when you're done."));
        QCOMPARE(card.microphone()->toolTip(), QStringLiteral("Stop listening"));
        QVERIFY(!card.showsKeyHints());

        card.field()->setFocus();
        QTest::keyClicks(card.field(), QStringLiteral("w"));
        // Checked before any events are processed: the key press itself must end the listening.
        QVERIFY(!micOn);
        settle();
        // The letter must be in both the opener and the field, so ending the listening neither
        // clears the text nor enters the letter twice.
        QCOMPARE(opener->text(), QStringLiteral("w"));
        QCOMPARE(card.field()->text(), QStringLiteral("w"));
        QVERIFY(card.showsKeyHints());
        QCOMPARE(card.microphone()->toolTip(), QStringLiteral("Listen again"));
        opener->cancel();
    }

    void whileAskingTheFieldIsLockedAndEscapeStillCancels()
    {
        auto library = fixture->library({});
        QPointer<FolderOpener> opener = new FolderOpener(library.get(), openerOptions(), library.get());
        library->setFolderOpener(opener);
        FolderOpenerCard card(opener);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // QApplication::focusWidget() below gives a widget only while one of the application's
        // windows is active, so the card is shown and activated first.
        card.activateWindow();
        card.field()->setFocus();
        opener->setText(QStringLiteral("the folder with my holiday photos"));
        opener->submit();
        // submit() reaches the asking phase before it returns, with no event loop in between. The
        // pending lookup then keeps it there.
        QCOMPARE(opener->phase(), FolderOpener::Phase::asking(QStringLiteral("Claude Code")));
        settle();
        QVERIFY(!card.field()->isEnabled());
        QVERIFY(card.showsSpinner());
        QCOMPARE(card.statusText(), QStringLiteral("Asking Claude Code which folder…"));
        QCOMPARE(card.microphone()->toolTip(), QStringLiteral("Listen again"));
        QVERIFY(card.microphone()->isEnabled());
        // A disabled field cannot hold the focus. The card takes it over, or the Escape key below
        // would have no receiver.
        QCOMPARE(QApplication::focusWidget(), &card);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // The library lets go of the opener at once, while the object itself may be deleted later,
        // hence the wait on the QPointer.
        QVERIFY(!library->folderOpener());
        QTRY_VERIFY(!opener);
    }

    void aProblemReplacesTheKeyHints()
    {
        auto library = fixture->library({});
        FolderOpener::Options options = openerOptions();
        // An empty optional means that no agent is installed, so text without a matching folder
        // has nobody to ask.
        options.agent = [] { return std::optional<AgentInstall>(); };
        QPointer<FolderOpener> opener = new FolderOpener(library.get(), options, library.get());
        library->setFolderOpener(opener);
        FolderOpenerCard card(opener);
        QVERIFY(card.showsKeyHints());
        opener->setText(QStringLiteral("zzz nothing like this"));
        opener->submit();
        settle();
        // Must stay ahead of the next line, which dereferences the optional.
        QVERIFY(opener->problem());
        QCOMPARE(card.statusText(), *opener->problem());
        QVERIFY(!card.showsKeyHints());
        opener->cancel();
    }

    // -------------------------------------------------------------- idea tabs

    void tabsShowStatusSelectionAndEachIdeasOwnActions()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A", "B", "C"});
        auto library = fixture->library({shop});
        library->setScope(Scope::project(shop.id));
        LibraryTestAccess::dropSession(*library, shop.ideas[2].id);
        ShellFixture::setStatus(*library, shop.ideas[0], IdeaStatus::working);
        IdeaTabs tabs(library.get());
        // The tabs do not fetch their list from the library; it is handed to them, and again
        // whenever it changes, as further down.
        tabs.setIdeas(library->ideasInScope());
        QCOMPARE(tabs.tabs().size(), 3);
        QCOMPARE(tabs.tab(shop.ideas[0].id)->status(), Status::working);
        // No live session: idle. Nothing remembered: the last tab is the focused one.
        QCOMPARE(tabs.tab(shop.ideas[2].id)->status(), Status::idle);
        QVERIFY(tabs.tab(shop.ideas[2].id)->isSelected());
        QCOMPARE(tabs.tab(shop.ideas[1].id)->toolTip(), QStringLiteral("Task of B"));

        // A status change reaches its own tab.
        ShellFixture::setStatus(*library, shop.ideas[1], IdeaStatus::needsYou);
        // No settle() here: the status must reach the tab directly, while the selected look after
        // a click may wait for the event loop.
        QCOMPARE(tabs.tab(shop.ideas[1].id)->status(), Status::needsYou);

        // A click focuses the idea.
        tabs.tab(shop.ideas[0].id)->click();
        QCOMPARE(library->selectedIdea()->id, shop.ideas[0].id);
        settle();
        QVERIFY(tabs.tab(shop.ideas[0].id)->isSelected());
        QVERIFY(!tabs.tab(shop.ideas[2].id)->isSelected());

        // The menu of another tab acts on that tab's idea and leaves the focus.
        std::unique_ptr<QMenu> menu{tabs.menuFor(shop.ideas[1].id)};
        // value(0) gives null for an empty menu, so a missing action fails the next check instead
        // of reading past the end of the list.
        QAction *pin = menu->actions().value(0);
        QVERIFY(pin);
        QCOMPARE(pin->text(), QStringLiteral("Pin"));
        pin->trigger();
        QVERIFY(library->storedIdea(shop.ideas[1].id)->pinnedAt);
        // The menu belongs to B while A has the focus. Pinning through it must not select B.
        QCOMPARE(library->selectedIdea()->id, shop.ideas[0].id);

        // The list moves: tabs are kept, not rebuilt.
        QPointer<IdeaTab> kept = tabs.tab(shop.ideas[0].id);
        tabs.setIdeas({shop.ideas[1], shop.ideas[0]});
        QCOMPARE(tabs.tabs(), (QList<IdeaTab *>{tabs.tab(shop.ideas[1].id), kept.data()}));
        // C is not in the new list, so its tab is dropped and a lookup by its id gives null.
        QVERIFY(!tabs.tab(shop.ideas[2].id));
    }

    void screenshotOfTheSidebarWithItsCard()
    {
        const Project shop = fixture->project(QStringLiteral("Shop"), {"A", "B", "C"});
        const Project quick = fixture->project(QStringLiteral("Sessions"), {"Q"}, ProjectKind::quick);
        const Project site = fixture->project(QStringLiteral("Portfolio site"), {"Hero"}, ProjectKind::website);
        auto library = fixture->library({quick, shop, site});
        ShellFixture::setStatus(*library, shop.ideas[0], IdeaStatus::working);
        ShellFixture::setStatus(*library, shop.ideas[1], IdeaStatus::needsYou);
        ShellFixture::setStatus(*library, shop.ideas[2], IdeaStatus::done);
        library->setScope(Scope::project(shop.id));
        Sidebar sidebar(library.get());
        sidebar.resize(236, 600);
        QPointer<FolderOpener> opener = new FolderOpener(library.get(), openerOptions(), library.get());
        library->setFolderOpener(opener);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        settle();
        // Relative to the directory the test runs in. The folder has to exist, because
        // QImage::save() does not create it.
        QDir().mkpath(QStringLiteral("screenshots"));
        const QImage shot = sidebar.grab().toImage();
        QVERIFY(shot.save(QStringLiteral("screenshots/sidebar.png")));
        // The selected row is tinted; the card sits above the buttons.
        const QRect selected = sidebar.list()->visualRect(sidebar.model()->index(sidebar.model()->rowOf(Scope::project(shop.id))));
        // Compares two pixels of one column, at the height of the selected row and at y = 2. Only
        // a difference is asked for, so the tint itself can change freely.
        QVERIFY(shot.pixelColor(selected.left() + 8, selected.center().y()) != shot.pixelColor(selected.left() + 8, 2));
        QVERIFY(sidebar.card()->isVisible());
        opener->cancel();
    }
};

// Lookup and SidebarTest declare Q_OBJECT in a source file, so their generated code has to be
// included below, after both classes are complete.
QTEST_MAIN(SidebarTest)
#include "tst_sidebar.moc"
