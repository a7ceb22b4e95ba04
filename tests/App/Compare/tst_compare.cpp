/*
 * Checks the compare layout with real widgets: which ideas get a card, in which order, and what
 * the cards show and do. Each test calls compare(), which stores a project with numbered ideas,
 * gives some of them a result page on disk, loads the library and shows a CompareView in a window.
 * The tests then read the cards back, or act on a card or the library and check the other. The
 * view follows the library with a delay, so changes to the cards are awaited, while the library's
 * own state is read at once.
 */
#include "App/Views/Compare/CompareCard.h"
#include "App/Views/Compare/CompareView.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Tokens/Theme.h"
#include "ResultKit/View/ResultView.h"

#include "IdeasFixture.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QtTest>

#include <unistd.h>

using namespace lindric;
using namespace lindric::testing;

// The compare layout over a real Library: which ideas get cards in which
// order, what a card shows, and that comparing starts no agent.
class CompareTest : public QObject {
    Q_OBJECT
    IdeasEnvironment env;

    // Destroyed from last to first, so the window and the view in it go before the library the
    // view points to.
    struct Compared {
        std::unique_ptr<Library> library;
        Project project;
        std::unique_ptr<QWidget> window;
        CompareView *view = nullptr;
    };

    // A project with `count` clone ideas (the first stored first); the ideas
    // at `withResults` (counted from 1) remember a page in their folder as
    // their result. Shown in a compare layout in a window.
    Compared compare(int count, const QList<int> &withResults, const QList<int> &inPlace = {})
    {
        env.fresh();
        Compared c;
        c.project = env.folderProject(QStringLiteral("site"));
        // Stored in counting order, and a later one counts as newer, so "newest first" means the
        // highest number first.
        for (int i = 1; i <= count; ++i) {
            Idea idea = inPlace.contains(i) ? IdeasEnvironment::inPlaceIdea(QStringLiteral("Idea %1").arg(i), c.project.path)
                                            : IdeasEnvironment::cloneIdea(c.project, QStringLiteral("Idea %1").arg(i));
            if (withResults.contains(i)) {
                // The number in the file name lets a test recognise the page after its folder has
                // moved.
                const QString page = idea.copyPath + QStringLiteral("/page-%1.html").arg(i);
                writeFile(page, QStringLiteral("<h1>Idea %1</h1>").arg(i).toUtf8());
                idea.result = page;
            }
            c.project.ideas.push_back(idea);
        }
        // The library gets a copy. c.project stays as it was built here and does not show later
        // changes.
        c.library = env.library({c.project});
        c.library->setScope(Scope::project(c.project.id));
        c.library->setLayout(Layout::compare);
        c.window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(c.window.get());
        column->setContentsMargins(0, 0, 0, 0);
        c.view = new CompareView(c.library.get(), c.project.id);
        column->addWidget(c.view);
        c.window->resize(1280, 640);
        c.window->show();
        // QVERIFY cannot be used here, because it returns without a value and this function has to
        // return one.
        if (!QTest::qWaitForWindowExposed(c.window.get()))
            qFatal("the window did not show");
        return c;
    }

    static QStringList titles(const CompareView &view)
    {
        QStringList list;
        for (CompareCard *card : view.cards())
            list.append(card->titleText());
        return list;
    }

    void screenshot(QWidget *widget, const QString &name)
    {
        QDir().mkpath(QStringLiteral("screenshots"));
        // A failed save fails the test, but QVERIFY returns only from this helper, so the caller
        // carries on.
        QVERIFY(widget->grab().save(QStringLiteral("screenshots/%1.png").arg(name)));
    }

private slots:
    void initTestCase() { env.setUp(); }
    // The theme is shared by the whole process. This clears an override left behind when a check
    // fails midway.
    void cleanupTestCase() { Theme::shared().setOverride(std::nullopt); }

    void ideasWithAResultComeFirstNewestFirst_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("withResults");
        QTest::addColumn<QStringList>("order");
        // Ideas with a result go first, 5 then 2. The remaining places go to the newest others, 6
        // and 4, and with four cards in all, 3 and 1 are dropped.
        QTest::newRow("six, results on the 2nd and 5th")
            << 6 << QList<int>{2, 5} << QStringList{"Idea 5", "Idea 2", "Idea 6", "Idea 4"};
        QTest::newRow("no results: the newest four") << 6 << QList<int>{}
                                                     << QStringList{"Idea 6", "Idea 5", "Idea 4", "Idea 3"};
        // Idea 5 is newer than most but has no result, so it gets no place; idea 1 has one and is
        // the fifth.
        QTest::newRow("five results: the newest four of them")
            << 6 << QList<int>{1, 2, 3, 4, 6} << QStringList{"Idea 6", "Idea 4", "Idea 3", "Idea 2"};
        QTest::newRow("fewer ideas than cards") << 2 << QList<int>{1} << QStringList{"Idea 1", "Idea 2"};
    }
    void ideasWithAResultComeFirstNewestFirst()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, withResults);
        QFETCH(QStringList, order);
        Compared c = compare(count, withResults);
        QStringList listed;
        for (const Idea &idea : CompareView::ideas(*c.library, c.library->projects().front()))
            listed.append(idea.title);
        QCOMPARE(listed, order);
        QCOMPARE(titles(*c.view), order);
    }

    void comparingStartsNoAgentAndCardsSayWhatTheyHave()
    {
        // Idea 3 has a result in the project folder, idea 1 has one in its copy, idea 2 has none.
        // The cards therefore stand as 3, 1, 2, and the indexes below follow that order.
        Compared c = compare(3, {1, 3}, {3});
        // Gives an agent that was started by mistake time to show up.
        QTest::qWait(300);
        for (const Idea &idea : c.project.ideas) {
            QVERIFY(!c.library->session(idea.id)->hasRun());
            QVERIFY(!env.atPrompt(idea.id));
        }
        const QList<CompareCard *> cards = c.view->cards();
        QCOMPARE(titles(*c.view), (QStringList{"Idea 3", "Idea 1", "Idea 2"}));
        // A result in a copy: the page and the keep button.
        QVERIFY(cards[1]->showsResult());
        QVERIFY(cards[1]->keepButton()->isVisible());
        QCOMPARE(cards[1]->resultView()->folder(), c.project.ideas[0].copyPath);
        // A result in the project folder itself: no keep button.
        QVERIFY(cards[0]->showsResult());
        QVERIFY(!cards[0]->keepButton()->isVisible());
        // No result: the status word and "No result yet".
        QVERIFY(!cards[2]->showsResult());
        QCOMPARE(cards[2]->unavailableTitle(), QStringLiteral("Idle"));
        QCOMPARE(cards[2]->unavailableText(), QStringLiteral("No result yet"));
        QVERIFY(!cards[2]->keepButton()->isVisible());
        QCOMPARE(cards[2]->agentText(), QStringLiteral("Codex"));
        QCOMPARE(cards[2]->header()->toolTip(), QStringLiteral("Open this idea"));
        // The cards share the width evenly.
        QVERIFY(qAbs(cards[0]->width() - cards[2]->width()) <= 1);

        for (bool dark : {false, true}) {
            Theme::shared().setOverride(Look{dark, {}, false});
            QTest::qWait(200);
            const QImage shot = c.window->grab().toImage();
            // Below the centred "No result yet" text the card's area is the text background.
            CompareCard *empty = cards[2];
            const QPoint inside = empty->mapTo(c.window.get(), QPoint(empty->width() / 2, empty->height() - 30));
            // The grabbed image is in device pixels and the point in logical ones, so it is scaled
            // before the lookup.
            const qreal dpr = shot.devicePixelRatio();
            QCOMPARE(QColor(shot.pixel(inside * dpr)), QColor::fromRgb(dark ? 0x1E1E1E : 0xFFFFFF));
            screenshot(c.window.get(), dark ? "compare-dark" : "compare-light");
        }
        Theme::shared().setOverride(std::nullopt);
    }

    void onlyIdeasWithALiveSessionGetCards()
    {
        Compared c = compare(3, {});
        // The idea stays in the project; only its session goes, and the card with it.
        LibraryTestAccess::dropSession(*c.library, c.project.ideas[1].id);
        QTRY_COMPARE(titles(*c.view), (QStringList{"Idea 3", "Idea 1"}));
    }

    void aResultArrivingMovesTheCardWithoutRebuildingIt()
    {
        Compared c = compare(3, {3});
        QCOMPARE(titles(*c.view), (QStringList{"Idea 3", "Idea 2", "Idea 1"}));
        const Idea first = c.project.ideas[0];
        // A QPointer turns null when its widget is deleted, so the comparison below fails if the
        // card was replaced by a new one.
        QPointer<CompareCard> card = c.view->card(first.id);
        const QString page = first.copyPath + QStringLiteral("/new.html");
        writeFile(page, "<h1>new</h1>");
        c.library->session(first.id)->show(*ResultTarget::from(page), IdeaSession::Offer::explicitly);
        // With a result, idea 1 passes idea 2 but stays behind the newer idea 3.
        QTRY_COMPARE(titles(*c.view), (QStringList{"Idea 3", "Idea 1", "Idea 2"}));
        QCOMPARE(c.view->card(first.id), card.data());
        QTRY_VERIFY(card->showsResult());
    }

    void theHeaderOpensTheIdeaInTheFocusLayout()
    {
        Compared c = compare(2, {1});
        CompareCard *card = c.view->card(c.project.ideas[1].id);
        QTest::mouseClick(card->header(), Qt::LeftButton);
        QCOMPARE(c.library->selectedIdea()->id, c.project.ideas[1].id);
        QCOMPARE(c.library->layout(), Layout::focus);
    }

    void keepThisOneKeepsTheIdeaAndShowsTheGrid()
    {
        Compared c = compare(2, {1});
        const Idea kept = c.project.ideas[0];
        CompareCard *card = c.view->card(kept.id);
        QVERIFY(card->keepButton()->isVisible());
        card->keepButton()->click();
        QCOMPARE(c.library->layout(), Layout::grid);
        // The clone took the project folder's place.
        QVERIFY(QFileInfo::exists(c.project.path + QStringLiteral("/page-1.html")));
        // The kept idea no longer has a session, which is also why its card disappears.
        QVERIFY(!c.library->session(kept.id));
        QTRY_COMPARE(titles(*c.view), QStringList{"Idea 2"});
    }
};

// Written out instead of using QTEST_MAIN, because prepareApplication() has to run before the
// QApplication is created.
int main(int argc, char **argv)
{
    // Chromium, which Qt WebEngine is built on, refuses to start as root with its sandbox on.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ResultView::prepareApplication();
    QApplication app(argc, argv);
    CompareTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_compare.moc"
