/*
 * Checks the static functions behind the grid: the one that places cells and the two that choose a
 * tile header's texts. No window or library is created, so the tests pass plain values in and
 * compare results. Each data function fills a table, and QtTest runs the function of the same name
 * without `_data` once per row. The layout is checked twice: against worked numbers, and through
 * relations between the cells it returns.
 */
#include "App/Views/Grid/SessionGrid.h"
#include "App/Views/Grid/TileHeader.h"

#include <QtTest>

using namespace lindric;

class SessionGridTest : public QObject {
    Q_OBJECT

private slots:
    // The expected numbers come from 8 pixels of padding on each side and 8 between cells. For
    // five cells in 1000 × 700, three columns share 1000 - 16 - 16 = 968 pixels, and two rows
    // share 700 - 16 - 8 = 676, which gives 338 each.
    void layoutOfCells_data()
    {
        QTest::addColumn<int>("cells");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<double>("rowHeight");
        QTest::addColumn<double>("tileWidth");
        // Five ideas in 1000 × 700: three columns, two rows of 338.
        QTest::newRow("worked example") << 5 << 1000.0 << 700.0 << 3 << 2 << 338.0 << (984.0 - 16.0) / 3;
        // Nine in 1400 × 700: rows would be 221, so they are 240 and scroll.
        QTest::newRow("nine in a low window") << 9 << 1400.0 << 700.0 << 3 << 3 << 240.0 << (1384.0 - 16.0) / 3;
        // One cell (a draft alone) fills everything but the padding.
        QTest::newRow("one cell") << 1 << 800.0 << 600.0 << 1 << 1 << 584.0 << 784.0;
        // Narrower than one tile's minimum: still one column, narrower than 320.
        QTest::newRow("narrow") << 2 << 200.0 << 600.0 << 1 << 2 << 288.0 << 184.0;
        // Negative room still gives the minimum row height.
        QTest::newRow("no height") << 3 << 1200.0 << 0.0 << 3 << 1 << 240.0 << (1184.0 - 16.0) / 3;
        // With no cells every measure is zero. The test stops early on this row, since there is no
        // last cell to look at.
        QTest::newRow("nothing") << 0 << 1000.0 << 700.0 << 0 << 0 << 0.0 << 0.0;
    }

    void layoutOfCells()
    {
        QFETCH(int, cells);
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(double, rowHeight);
        QFETCH(double, tileWidth);
        // The first width decides the number of columns and the second is the room the tiles
        // share. Here they are equal, as when no scroll bar takes space.
        const SessionGrid::Geometry g = SessionGrid::layout(cells, width, width, height);
        QCOMPARE(g.columns, columns);
        QCOMPARE(g.rows, rows);
        QCOMPARE(g.rowHeight, rowHeight);
        // A third of a width is not exact in floating point, so the tile width gets a tolerance.
        QVERIFY(qAbs(g.tileWidth - tileWidth) < 1e-9);
        QCOMPARE(int(g.cells.size()), cells);
        if (cells == 0)
            return;
        // A shorter last row keeps full-width tiles, left-aligned.
        const QRectF last = g.cells.back();
        QCOMPARE(last.width(), g.cells.front().width());
        // With five cells in three columns the last has index 4 and column 4 % 3 = 1, so it starts
        // one tile and one gap after the padding.
        QCOMPARE(last.x(), 8.0 + ((cells - 1) % columns) * (g.tileWidth + 8));
        // Content may be taller than the window: nine cells give 16 + 3 × 240 + 2 × 8 = 752 in a
        // height of 700, so they scroll.
        QCOMPARE(g.contentHeight, 16 + rows * rowHeight + (rows - 1) * 8.0);
    }

    void columnsComeFromTheFullWidth()
    {
        // Beside a scroll bar the tiles narrow, the columns stay.
        const auto full = SessionGrid::layout(9, 1400, 1400, 700);
        // A scroll bar of 15 pixels leaves (1369 - 16) / 3 = 451 per tile instead of 456. Were the
        // columns taken from the narrower width, showing the bar could change the layout that
        // called for it.
        const auto beside = SessionGrid::layout(9, 1400, 1385, 700);
        QCOMPARE(beside.columns, full.columns);
        QVERIFY(beside.tileWidth < full.tileWidth);
    }

    void subtitles_data()
    {
        QTest::addColumn<bool>("preparing");
        QTest::addColumn<int>("projectKind");
        QTest::addColumn<bool>("showsProject");
        QTest::addColumn<QString>("subtitle");
        // A copy in progress replaces the whole subtitle, even where the project would be shown.
        QTest::newRow("preparing wins") << true << int(ProjectKind::website) << true << "Making a copy…";
        QTest::newRow("project and agent") << false << int(ProjectKind::website) << true << "Shop · Claude Code";
        QTest::newRow("not showing projects") << false << int(ProjectKind::website) << false << "Claude Code";
        QTest::newRow("quick project") << false << int(ProjectKind::quick) << true << "Claude Code";
        // The kind -1 stands for no project at all, and the agent's name then stands alone.
        QTest::newRow("no project") << false << -1 << true << "Claude Code";
    }

    void subtitles()
    {
        QFETCH(bool, preparing);
        QFETCH(int, projectKind);
        QFETCH(bool, showsProject);
        QFETCH(QString, subtitle);
        Idea idea;
        idea.agent = AgentKind::claude;
        std::optional<Project> project;
        // The optional stays empty for -1, because that value must not be turned into a
        // ProjectKind.
        if (projectKind >= 0)
            project = Project{.name = QStringLiteral("Shop"), .kind = ProjectKind(projectKind)};
        QCOMPARE(TileHeader::subtitleFor(idea, preparing, project, showsProject), subtitle);
    }

    void remoteControlHelp_data()
    {
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<bool>("changing");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<QString>("help");
        const QString on = "Remote Control is on: open this session in the Claude app on your phone. Click to turn it off.";
        const QString off = "Remote Control is off. Click to open this session from your phone.";
        QTest::newRow("on") << true << false << false << on;
        // Waiting matters only while a change is under way. This row and the next set it without
        // one and expect the plain texts.
        QTest::newRow("on, waiting ignored") << true << false << true << on;
        QTest::newRow("off") << false << false << true << off;
        // While changing, `wanted` is the state being moved to, so true means turning on.
        QTest::newRow("turning on, waits")
            << true << true << true << "Remote Control turns on when Claude finishes and nothing you've typed is waiting.";
        QTest::newRow("turning on") << true << true << false << "Remote Control is turning on.";
        QTest::newRow("turning off, waits")
            << false << true << true << "Remote Control turns off when Claude finishes and nothing you've typed is waiting.";
        QTest::newRow("turning off") << false << true << false << "Remote Control is turning off.";
    }

    void remoteControlHelp()
    {
        QFETCH(bool, wanted);
        QFETCH(bool, changing);
        QFETCH(bool, waiting);
        QFETCH(QString, help);
        QCOMPARE(TileHeader::remoteControlHelp(wanted, changing, waiting), help);
    }
};

QTEST_MAIN(SessionGridTest)
#include "tst_sessiongrid.moc"
