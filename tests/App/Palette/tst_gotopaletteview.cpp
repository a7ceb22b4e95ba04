/*
 * Checks the go-to palette from its row texts and model signals up to key presses, clicks and
 * drawn pixels. A library file written to a temporary folder is loaded once and shared by the
 * tests, while init() gives each a new view with a fixed clock. Library changes reach the view on
 * a later turn of the event loop, which is why the tests poll for them instead of comparing at
 * once. What a test changes in the shared library stays for the next one, so a status that affects
 * the row order has to be put back.
 */
#include "App/Views/Palette/GoToPaletteOverlay.h"
#include "App/Views/Palette/GoToPaletteRowDelegate.h"
#include "App/Views/Palette/GoToPaletteRows.h"
#include "App/Views/Palette/GoToPaletteView.h"
#include "App/Views/Palette/RelativeTime.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "LindricCore/LibraryFile.h"

#include "TestFiles.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace lindric;

namespace {

// All ages are counted back from this moment, and the view gets it as its clock, so phrases such
// as "yesterday" do not depend on the day of the run.
const QDateTime now = QDateTime(QDate(2026, 12, 10), QTime(15, 0), Qt::UTC);

// Pads the number to the last twelve digits, so uuid(101) ends in 000000000101 and different
// numbers give different ids.
QUuid uuid(int n) { return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QChar(u'0'))); }

// The age sets the creation time: 60 is an hour before now, and a smaller number means a newer
// idea.
Idea idea(int n, const QString &title, int minutesOld, AgentKind agent = AgentKind::claude)
{
    Idea i;
    i.id = uuid(n);
    i.title = title;
    i.agent = agent;
    i.slug = "s" + QString::number(n);
    i.copyPath = "/tmp/none";
    i.createdAt = now.addSecs(-60 * minutesOld);
    return i;
}

// The hue is passed as stored text rather than as an enum value, so a test can give one that names
// no hue.
Project project(int n, const QString &name, std::vector<Idea> ideas, ProjectKind kind = ProjectKind::website,
                const QString &hue = "teal")
{
    Project p;
    p.id = uuid(n);
    p.name = name;
    p.path = "/tmp/" + name;
    p.kind = kind;
    p.hue = hue;
    p.ideas = std::move(ideas);
    p.addedAt = now;
    return p;
}

// The folder lies below the home folder so that the row can shorten it to "~/src/site". The time
// is three hours before now, and the flag says whether the conversation is open in another
// terminal.
GoToPalette::Item conversationItem(bool elsewhere)
{
    ClaudeConversation c{"c1", QDir::homePath() + "/src/site", "Deploy notes", "ship", now.addSecs(-3 * 3600), elsewhere};
    return {GoToPalette::Item::Conversation{c}};
}

} // namespace

class GoToPaletteViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Fixes the language of the texts, so the comparisons hold whatever locale the machine
        // uses.
        QLocale::setDefault(QLocale("en_US"));
        // Ideas use the ids 1 to 3 and projects 100 to 102, so the two cannot clash. There is one
        // project each of the kinds website, folder and quick, and Blog carries an unknown hue.
        const LibraryFile file = LibraryFile::make(
            {project(100, "Shop", {idea(1, "Fix login", 60), idea(2, "<img src=x> banner", 5, AgentKind::codex)}),
             project(101, "Blog", {}, ProjectKind::folder, "no such hue"),
             project(102, "Quick", {idea(3, "Scratch", 1, AgentKind::deepseek)}, ProjectKind::quick)},
            {});
        // Has to come before the library is made, which loads its projects from this file.
        testing::writeFile(m_data.filePath("library.json"), file.encoded());
        // An empty agent list and a Claude folder inside the temporary one keep the agents and
        // conversations of the machine running the tests out of the rows.
        m_library = std::make_unique<Library>(AppPaths(m_data.path()),
                                              Library::Options{.detect = [] { return noAgents(); },
                                                               .claudeHome = m_data.filePath("claude")});
        QCOMPARE(m_library->projects().size(), size_t(3));
    }

    void init()
    {
        // Tests see the palette close by this flag turning false, so it has to be true at the
        // start of each, also after one that closed it.
        m_library->setShowingGoTo(true);
        m_view = std::make_unique<GoToPaletteView>(m_library.get());
        // Set before the view is shown, so that rows on screen are worded by the fixed time.
        m_view->setClock([] { return now; });
        m_view->show();
        m_view->activateWindow();
        m_view->queryField()->setFocus();
        // Polls with the event loop running until the view has its conversations, so that their
        // arrival does not change the rows in the middle of a test.
        QTRY_VERIFY(m_view->hasConversations());
    }
    void cleanup() { m_view.reset(); }

    void opensEmptyWithTheDefaultOrder()
    {
        QCOMPARE(m_view->queryField()->text(), QString());
        QCOMPARE(m_view->queryField()->placeholderText(), QString("Go to a session, a project or a Claude conversation"));
        QCOMPARE(m_view->highlighted(), 0);
        // Ideas come first, here 1, 5 and 60 minutes old, then the projects in library order. The
        // quick project gets no row of its own; only its idea does.
        QCOMPARE(titles(), (QStringList{"Scratch", "<img src=x> banner", "Fix login", "Shop", "Blog"}));
        QCOMPARE(m_view->width(), 520);
    }

    // What each kind of row shows.
    void rowTexts()
    {
        // The indexes follow the default order: 0 to 2 are the ideas, 3 is Shop and 4 is Blog.
        const auto &rows = m_view->rows().rows();
        QCOMPARE(rows[0].detail, QString("DeepSeek")); // a quick session: the agent alone
        QCOMPARE(rows[1].detail, QString("Shop · Codex"));
        QCOMPARE(rows[2].detail, QString("Shop · Claude Code"));
        QCOMPARE(rows[2].status, Status::idle);
        QCOMPARE(rows[3].detail, QString("Project"));
        QCOMPARE(rows[3].hue, ProjectHue::teal);
        QCOMPARE(rows[3].glyph, GlyphKind::website);
        QCOMPARE(rows[4].hue, ProjectHue::blue); // a stored hue that names none

        auto closed = std::make_shared<ClosedIdea>();
        closed->idea = idea(9, "Old banner", 0);
        closed->closedAt = now.addDays(-1);
        auto shop = std::make_shared<const Project>(project(100, "Shop", {}));
        auto quick = std::make_shared<const Project>(project(102, "Quick", {}, ProjectKind::quick));
        QCOMPARE(GoToPaletteRows::row({GoToPalette::Item::Closed{closed, shop}}, IdeaStatus::idle, now).detail,
                 QString("Shop · closed yesterday"));
        // In a quick project there is no project name to lead the line, so the phrase itself
        // starts with a capital.
        QCOMPARE(GoToPaletteRows::row({GoToPalette::Item::Closed{closed, quick}}, IdeaStatus::idle, now).detail,
                 QString("Closed yesterday"));
        const auto conversation = GoToPaletteRows::row(conversationItem(false), IdeaStatus::idle, now);
        QCOMPARE(conversation.detail, QString("~/src/site · 3 hours ago"));
        QVERIFY(conversation.detailElidesInTheMiddle);
        // Being open in another terminal replaces the time in the detail.
        QCOMPARE(GoToPaletteRows::row(conversationItem(true), IdeaStatus::idle, now).detail,
                 QString("~/src/site · open in another terminal"));
    }

    void relativeTimes_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("now") << 20 << "now";
        QTest::newRow("minutes") << 5 * 60 << "5 minutes ago";
        QTest::newRow("hours") << 3 * 3600 << "3 hours ago";
        // 26 hours before 15:00 is 13:00 on the previous day, so the phrase is "yesterday" and not
        // a count of hours.
        QTest::newRow("yesterday") << 26 * 3600 << "yesterday";
        QTest::newRow("days") << 3 * 86400 << "3 days ago";
        // 15 days hold two full weeks, and the odd day is dropped.
        QTest::newRow("weeks") << 15 * 86400 << "2 weeks ago";
    }
    void relativeTimes()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, phrase);
        QCOMPARE(relativeTime(now.addSecs(-secondsAgo), now, QLocale("en_US")), phrase);
        // The C locale has to give the same English words.
        QCOMPARE(relativeTime(now.addSecs(-secondsAgo), now, QLocale::c()), phrase);
    }

    // New rows are announced change by change: the rows end as given, and a
    // persistent index (a view's current row) follows its row by id.
    void rowChangesAreAnnounced_data()
    {
        QTest::addColumn<QString>("before"); // one letter per row id; an upper-case letter: changed text
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("reset");
        QTest::newRow("removed in the middle") << "abcdef" << "abef" << false;
        QTest::newRow("inserted at the top") << "abcdef" << "xabcdef" << false;
        QTest::newRow("moved up") << "abcdef" << "eabcdf" << false;
        QTest::newRow("moved down") << "abcdef" << "bcdeaf" << false;
        QTest::newRow("text changed") << "abcdef" << "abCdef" << false;
        // Here a, c and e go, x and y come, f moves to the front and b changes its text, all in
        // one call and without a reset.
        QTest::newRow("mixed") << "abcdef" << "fxBdy" << false;
        QTest::newRow("all gone") << "abcdef" << "" << false;
        QTest::newRow("from nothing") << "" << "abc" << false;
        // Two rows with the id "b" cannot be told apart, so the model resets instead of announcing
        // single changes.
        QTest::newRow("repeated ids") << "abc" << "abb" << true;
    }
    void rowChangesAreAnnounced()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, reset);
        // The lower-case letter is the id and the letter as written is the title, so "C" is the
        // row "c" with a new text.
        const auto rows = [](const QString &letters) {
            std::vector<GoToPaletteRows::Row> out;
            for (QChar c : letters)
                out.push_back({.id = QString(c.toLower()), .title = QString(c)});
            return out;
        };
        GoToPaletteRows model;
        model.setRows(rows(before));
        // Attached after the first rows are in, so it checks the signals of the second setRows()
        // and turns any inconsistency into a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // One index per old row, taken before the change. The model has to keep them pointing at
        // their rows while it inserts, moves and removes.
        std::vector<QPersistentModelIndex> followed;
        for (int i = 0; i < model.rowCount(); ++i)
            followed.emplace_back(model.index(i));
        // Made after the first setRows(), so the count covers the second call alone.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setRows(rows(after));
        QCOMPARE(model.rows(), rows(after));
        QCOMPARE(resets.size(), reset ? 1 : 0);
        // A reset makes persistent indexes invalid, so there is nothing left to follow.
        if (reset)
            return;
        for (int i = 0; i < int(followed.size()); ++i) {
            // The expected row is where the letter stands in the new text. In "mixed", f goes from
            // 5 to 0; a is gone, so indexOf gives -1, which is also the row() of an invalid index.
            const qsizetype now = after.toLower().indexOf(before[i].toLower());
            QCOMPARE(followed[size_t(i)].row(), int(now));
            if (now >= 0)
                QCOMPARE(followed[size_t(i)].data().toString(), QString(after[now]));
        }
    }

    // Many new rows at once (a new query) are a reset.
    void wholesaleChangesReset()
    {
        std::vector<GoToPaletteRows::Row> many;
        // The loop includes the limit itself, so it makes one row more than may be announced one
        // by one.
        for (int i = 0; i <= GoToPaletteRows::maxAnnouncedChanges; ++i)
            many.push_back({.id = QString::number(i)});
        GoToPaletteRows model;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setRows(many);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.rows(), many);
    }

    // Long, combined and right-to-left texts stay on one line, cut at the end
    // (a conversation's folder in the middle).
    void rowsElide()
    {
        const QString task = QString("x").repeated(8000);
        // A title far too long is cut while the short detail keeps its full text.
        const auto [title, detail] = GoToPaletteRowDelegate::fitted(task, "Shop · Claude Code", false, 504);
        QVERIFY(title.endsWith(u'…'));
        QCOMPARE(detail, QString("Shop · Claude Code"));
        const QString folder = "~/" + QString("deep/").repeated(60) + "site · 3 hours ago";
        const auto [t2, middle] = GoToPaletteRowDelegate::fitted("Deploy", folder, true, 504);
        // Cutting in the middle keeps both the start of the folder and the time at the end.
        QVERIFY(middle.startsWith("~/deep") && middle.endsWith("hours ago") && middle.contains(u'…'));
        const auto [rtl, d3] = GoToPaletteRowDelegate::fitted(QString("مشروع جديد ").repeated(100) + "e\u0301👩‍💻", "", false, 504);
        // The phrase has 11 characters, so 100 copies alone make 1100, and a shorter result shows
        // that the text was cut. The tail adds a combining accent and a joined emoji.
        QVERIFY(rtl.size() < 1100 && !rtl.isEmpty());
    }

    void arrowKeysStopAtTheEnds()
    {
        QLineEdit *field = m_view->queryField();
        QTest::keyClick(field, Qt::Key_Up);
        QCOMPARE(m_view->highlighted(), 0);
        // Ten presses are more than the five rows need, so the highlight has to stop at index 4
        // and not wrap round.
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(m_view->highlighted(), 4);
        QTest::keyClick(field, Qt::Key_Up);
        QCOMPARE(m_view->highlighted(), 3);
        // Typing moves the highlight back to the first row.
        QTest::keyClicks(field, "s");
        QCOMPARE(m_view->highlighted(), 0);
        // Moves off the first row before the Backspace, which changes the query just as typing
        // does and so resets the highlight too.
        QTest::keyClick(field, Qt::Key_Down);
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(m_view->highlighted(), 0);
    }

    void noMatchShowsTheFieldAlone()
    {
        QLineEdit *field = m_view->queryField();
        // Read before typing, while the rows are still shown, as the height to compare with.
        const int full = m_view->height();
        QTest::keyClicks(field, "zzzz");
        QVERIFY(m_view->matches().empty());
        QVERIFY(!m_view->list()->isVisible());
        QVERIFY(m_view->height() < full);
        // With no rows the highlight stays at 0, which is then no valid row, so Return has to do
        // nothing and leave the palette open.
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(m_view->highlighted(), 0);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(m_library->isShowingGoTo());
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!m_library->isShowingGoTo());
    }

    // Return goes to the highlighted row; the palette closes first.
    void returnGoesToTheHighlightedRow()
    {
        QLineEdit *field = m_view->queryField();
        QTest::keyClicks(field, "blog");
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!m_library->isShowingGoTo());
        QCOMPARE(m_library->scope(), std::optional(Scope::project(uuid(101))));
    }

    void clickActsOnTheClickedRow()
    {
        QListView *list = m_view->list();
        // Index 2 is "Fix login", the idea with id 1. The highlight is still on row 0, so acting
        // on the highlight instead of the click would select another idea.
        const QRect second = list->visualRect(list->model()->index(2, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
        QVERIFY(!m_library->isShowingGoTo());
        // Without a selection the empty Idea makes the comparison fail instead of reading an empty
        // optional.
        QCOMPARE(m_library->selectedIdea().value_or(Idea{}).id, uuid(1));
    }

    // A change in the library reaches the rows on the next turn of the event
    // loop, not inside the signal; the highlight keeps its index.
    void libraryChangesRefreshLater()
    {
        QLineEdit *field = m_view->queryField();
        QTest::keyClick(field, Qt::Key_Down);
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(m_view->highlighted(), 2);
        IdeaSession *session = m_library->session(uuid(1));
        QVERIFY(session);
        QStringList insideSignal;
        // Slots run in the order they were connected. This one comes after the view was made, so
        // it would already see new titles if the view refreshed directly inside the signal.
        connect(session, &IdeaSession::statusChanged, this, [&] { insideSignal = titles(); });
        session->set(IdeaStatus::needsYou, std::nullopt);
        QCOMPARE(insideSignal, (QStringList{"Scratch", "<img src=x> banner", "Fix login", "Shop", "Blog"}));
        QTRY_COMPARE(titles().first(), QString("Fix login"));
        QCOMPARE(m_view->rows().rows().front().status, Status::needsYou);
        // The row that was at index 2 is now at the top, so the highlight follows the position and
        // not the row.
        QCOMPARE(m_view->highlighted(), 2);
        // The library is shared with the tests that follow, which count on the default order.
        session->set(IdeaStatus::idle, std::nullopt);
        QTRY_COMPARE(titles().first(), QString("Scratch"));
    }

    // The panel as drawn: glass behind the field, the first row highlighted
    // and the others not. Saved for a look when LINDRIC_SCREENSHOTS names a folder.
    void drawsTheHighlightedFirstRow()
    {
        const QImage shot = m_view->grab().toImage();
        if (const QString folder = qEnvironmentVariable("LINDRIC_SCREENSHOTS"); !folder.isEmpty())
            shot.save(folder + "/palette.png");
        QListView *list = m_view->list();
        // Row rectangles are in the coordinates of the list's viewport, while the picture covers
        // the whole view.
        const QPoint offset = list->viewport()->mapTo(m_view.get(), QPoint(0, 0));
        const auto sample = [&](int row) {
            const QRect r = list->visualRect(list->model()->index(row, 0));
            // Takes a point near the right end of the row at half its height. The picture is
            // addressed in device pixels, so the position is multiplied by the pixel ratio.
            return shot.pixelColor((r.topLeft() + offset + QPoint(r.width() - 20, r.height() / 2)) * shot.devicePixelRatio());
        };
        // Adds up the differences of the four channels, so equal colours give 0 and the largest
        // possible result is 1020.
        const auto distance = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue())
                + std::abs(a.alpha() - b.alpha());
        };
        QVERIFY2(distance(sample(0), sample(1)) > 20, qPrintable(sample(0).name() + " " + sample(1).name()));
        // Two rows without the highlight may differ slightly, since the background behind them
        // need not be one flat colour.
        QVERIFY(distance(sample(1), sample(2)) < 8);
        QVERIFY(shot.pixelColor(shot.width() / 2, 4).alpha() > 0);
        QCOMPARE(shot.pixelColor(0, 0).alpha(), 0); // the card's rounded corner
    }

    // A highlight moved below the visible rows scrolls the list just enough.
    void highlightBelowTheFoldScrollsIntoView()
    {
        // Declared before the library and the view, so the folder is removed after both are gone.
        QTemporaryDir data;
        std::vector<Project> many;
        for (int p = 0; p < 30; ++p)
            many.push_back(project(200 + p, QStringLiteral("Project %1").arg(p), {}));
        testing::writeFile(data.filePath("library.json"), LibraryFile::make(many, {}).encoded());
        Library library(AppPaths(data.path()), Library::Options{.detect = [] { return noAgents(); },
                                                                .claudeHome = data.filePath("claude")});
        GoToPaletteView view(&library);
        view.show();
        QCOMPARE(view.list()->height(), 360);
        QListView *list = view.list();
        // The highlight starts at 0, so 14 presses reach row 14. There are no ideas here, so row
        // 14 is "Project 14".
        for (int i = 0; i < 14; ++i)
            QTest::keyClick(view.queryField(), Qt::Key_Down);
        const QRect shown = list->visualRect(list->model()->index(14, 0));
        QVERIFY(list->viewport()->rect().contains(shown));
        // Just enough: the row sits at the bottom edge.
        QVERIFY(list->viewport()->rect().bottom() - shown.bottom() < shown.height());

        // Rows changing elsewhere in the list are announced as such: the
        // scroll position and the list's current row stay.
        const int scrolled = list->verticalScrollBar()->value();
        QVERIFY(scrolled > 0);
        QCOMPARE(list->currentIndex().row(), 14);
        QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
        QSignalSpy removed(list->model(), &QAbstractItemModel::rowsRemoved);
        // Row 14 sits at the bottom edge, so row 20 is out of sight below it and its removal need
        // not move anything shown.
        library.remove(library.projects()[20]);
        QTRY_COMPARE(view.rows().rows().size(), size_t(29));
        QCOMPARE(resets.size(), 0);
        // One removal and no reset: a reset would have lost the list's current row.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
        QCOMPARE(list->currentIndex().row(), 14);
        QCOMPARE(list->currentIndex().data(Qt::DisplayRole).toString(), QString("Project 14"));
    }

    // The overlay keeps the palette 64 below the top, centred, and a click
    // outside it closes the palette.
    void overlayPlacesAndClosesOnAnOutsideClick()
    {
        // Drops the view made by init(), which watches the same library, so that the overlay's own
        // palette is the one under test.
        m_view.reset();
        QWidget content;
        content.resize(1000, 700);
        content.show();
        // The content widget owns the overlay and deletes it at the end of the test.
        auto *overlay = new GoToPaletteOverlay(m_library.get(), &content);
        QCOMPARE(overlay->geometry(), content.rect());
        // The palette is 520 wide, so it starts at (1000 - 520) / 2 = 240, and at 340 once the
        // content is 1200 wide.
        QCOMPARE(overlay->palette()->pos(), QPoint((1000 - 520) / 2, 64));
        content.resize(1200, 700);
        QTRY_COMPARE(overlay->palette()->pos(), QPoint((1200 - 520) / 2, 64));
        QTest::mouseClick(overlay->palette()->queryField(), Qt::LeftButton);
        QVERIFY(m_library->isShowingGoTo());
        // The panel's own margin (below the field, where no row is) is inside too.
        QTest::mouseClick(overlay->palette(), Qt::LeftButton, {}, QPoint(2, overlay->palette()->height() - 2));
        QVERIFY(m_library->isShowingGoTo());
        // The card starts at x = 340 by now, so x = 10 lies on the overlay beside it.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 600));
        QVERIFY(!m_library->isShowingGoTo());
    }

private:
    // Static, so the library's options can call it without a test object.
    static QCoro::Task<QList<AgentInstall>> noAgents() { co_return QList<AgentInstall>{}; }

    // Reads the titles from the row model in the order shown, so comparing the list checks order
    // and content together.
    QStringList titles() const
    {
        QStringList out;
        for (const auto &row : m_view->rows().rows())
            out.append(row.title);
        return out;
    }

    // The order of these three matters: members are destroyed in reverse, so the view goes before
    // the library, and the library before its folder.
    QTemporaryDir m_data;
    std::unique_ptr<Library> m_library;
    std::unique_ptr<GoToPaletteView> m_view;
};

// The views need a full application object, which QTEST_MAIN creates before the tests run.
QTEST_MAIN(GoToPaletteViewTest)
#include "tst_gotopaletteview.moc"
