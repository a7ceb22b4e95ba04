/*
 * Drives a live gallery window through Qt Test and checks its layout, its interactive samples and
 * its rendered colours. Qt Test calls init before each test slot and cleanup after it, so every
 * test starts with a new view in the light look and none depends on another's clicks. The tests
 * click buttons, read state back through the view's accessors, and move animations forward by
 * setting their time instead of waiting. The last test also writes PNG files for both looks.
 */
#include "App/Gallery/GalleryView.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Components/StatusDot.h"
#include "LindricDesign/Components/TileEdge.h"
#include "LindricDesign/Tokens/Motion.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QAbstractAnimation>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QtTest>

using namespace lindric;

class GalleryTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<GalleryView> m_view;

    // Jumps running one-shot animations below root to their end, so a grab shows settled values.
    // Looping ones are skipped: an endless loop has a total duration of -1, so it has no end to
    // jump to.
    void finishAnimations(QWidget *root)
    {
        for (auto *a : root->findChildren<QAbstractAnimation *>())
            if (a->state() == QAbstractAnimation::Running && a->loopCount() == 1)
                a->setCurrentTime(a->totalDuration());
    }

private slots:
    void init()
    {
        // The override is set before the view is built, so the view never starts in the system's
        // own look.
        Theme::shared().setOverride(Look{false, {}, false});
        m_view = std::make_unique<GalleryView>();
        m_view->resize(GalleryView::defaultSize());
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }
    void cleanup()
    {
        // The view goes first, so it is already destroyed when the override is lifted.
        m_view.reset();
        Theme::shared().setOverride(std::nullopt);
    }

    void columnIsAtMost960WideAndCentred()
    {
        QCOMPARE(m_view->minimumSize(), QSize(760, 600));
        QCOMPARE(GalleryView::windowTitle(), QStringLiteral("Gallery"));
        const int viewport = m_view->viewport()->width();
        const int widest = std::max(960, m_view->column()->minimumSizeHint().width());
        QCOMPARE(m_view->column()->width(), widest);
        // The spare width is split evenly on both sides: a viewport of 1200 with a 960 column
        // gives x = 120. One pixel of slack covers rounding when the spare width is odd.
        QVERIFY(std::abs(m_view->column()->x() - (viewport - widest) / 2) <= 1);
        m_view->resize(800, 700);
        // Narrower, it takes the window's width, unless its widest row needs more.
        QTRY_COMPARE(m_view->column()->width(),
                     std::max(m_view->viewport()->width(), m_view->column()->minimumSizeHint().width()));
        QCOMPARE(m_view->column()->x(), 0);
    }

    void expandWidensTheBarWithTheLayoutSpring()
    {
        GlassButton *expand = m_view->expandButton();
        QCOMPARE(expand->text(), QStringLiteral("Expand"));
        QCOMPARE(m_view->layoutBar()->width(), 120);
        expand->click();
        QCOMPARE(expand->text(), QStringLiteral("Collapse"));
        // The lookup relies on the animation being a child of the bar. The same pointer is used
        // again after the second click, so the animation must outlive its first run.
        auto *grow = m_view->layoutBar()->findChild<QVariantAnimation *>();
        QVERIFY(grow);
        QCOMPARE(grow->state(), QAbstractAnimation::Running);
        QCOMPARE(grow->duration(), Motion::layout().durationMs());
        // Setting the time to the full duration applies the end value at once, with no real
        // waiting.
        grow->setCurrentTime(grow->duration());
        QCOMPARE(m_view->layoutBar()->width(), 320);
        expand->click();
        QCOMPARE(expand->text(), QStringLiteral("Expand"));
        grow->setCurrentTime(grow->duration());
        QCOMPARE(m_view->layoutBar()->width(), 120);
    }

    void exactlyOneSegmentIsHighlighted()
    {
        QCOMPARE(m_view->selectedSegment(), 0);
        const auto segments = m_view->segments();
        QCOMPARE(segments.size(), 3);
        QCOMPARE(segments[0]->text(), QStringLiteral("Punchier hero"));
        segments[2]->click();
        QCOMPARE(m_view->selectedSegment(), 2);
        // A second click on the selected segment must leave it selected, not clear it.
        segments[2]->click();
        QCOMPARE(m_view->selectedSegment(), 2);
        segments[1]->click();
        QCOMPARE(m_view->selectedSegment(), 1);
    }

    void askingTurnsTheLastTileToNeedingYouAndBack()
    {
        TileEdge *edge = m_view->askingEdge();
        QCOMPARE(m_view->askingTitle()->text(), QStringLiteral("Working, then asks"));
        QVERIFY(edge->hasLight());
        m_view->askButton()->click();
        QCOMPARE(m_view->askButton()->text(), QStringLiteral("Back to work"));
        QCOMPARE(m_view->askingTitle()->text(), QStringLiteral("Asked for input"));
        QCOMPARE(edge->status(), Status::needsYou);
        QCOMPARE(edge->targetLineWidth(), 2.0);
        QCOMPARE(edge->glowAnimation()->state(), QAbstractAnimation::Running);
        // Puts the glow 300 ms into its run, where it must be at its peak; the tolerance allows
        // for floating-point error.
        edge->glowAnimation()->setCurrentTime(300);
        QVERIFY(std::abs(edge->glow() - Motion::glowPeak) < 1e-6);
        m_view->askButton()->click();
        QCOMPARE(m_view->askButton()->text(), QStringLiteral("Ask for input"));
        QCOMPARE(m_view->askingTitle()->text(), QStringLiteral("Working, then asks"));
        QCOMPARE(edge->status(), Status::working);
        QVERIFY(edge->hasLight());
    }

    void sampleTilesHaveTheirEdgesAndStillDots()
    {
        const auto edges = m_view->tileEdges();
        QCOMPARE(edges.size(), 6);
        int lights = 0, selected = 0;
        for (TileEdge *edge : edges) {
            // A bool adds 0 or 1, so the sums count the edges that pass.
            lights += edge->hasLight();
            selected += edge->isSelected();
            QWidget *tile = edge->tile();
            QVERIFY(tile);
            QCOMPARE(tile->size(), QSize(300, 200));
            // The edge lies over its tile, outset on every side.
            const QPoint at = tile->mapTo(m_view->column(), QPoint(0, 0));
            // The tile's corner is mapped into the column because the tile may sit inside nested
            // widgets, while the edge's geometry is relative to its own parent.
            QCOMPARE(edge->geometry(), TileEdge::overlayGeometry(QRect(at, tile->size())));
            for (StatusDot *dot : tile->findChildren<StatusDot *>())
                QVERIFY(!dot->pulses());
        }
        QCOMPARE(lights, 3);
        QCOMPARE(selected, 2);
    }

    void spacingBarsAreFourTimesTheStep()
    {
        // Widths are written out as literals, so a changed step needs this table changed too. By
        // the fourfold rule, 8 means a step of 2 and 128 a step of 32.
        const QList<QPair<QString, int>> bars{{"xxs", 8}, {"xs", 16}, {"s", 32}, {"m", 48}, {"l", 64}, {"xl", 96}, {"xxl", 128}};
        for (const auto &[name, width] : bars) {
            // Bars are found by object name, such as "spacingBar.xxs", so renaming one fails the
            // check below.
            auto *bar = m_view->findChild<QWidget *>(QStringLiteral("spacingBar.") + name);
            QVERIFY2(bar, qPrintable(name));
            QCOMPARE(bar->width(), width);
        }
    }

    void screenshotsInLightAndDark()
    {
        // The folder is created under the directory the test is run from, and later runs overwrite
        // the images there.
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("gallery-screenshots"));
        QDir().mkpath(folder);
        for (bool dark : {false, true}) {
            Theme::shared().setOverride(Look{dark, {}, false});
            // The look changes on a view that is already showing, so one-shot animations are
            // finished and pending events handled before the grab.
            finishAnimations(m_view.get());
            QCoreApplication::processEvents();
            const QImage shot = m_view->grab().toImage();
            QVERIFY(shot.save(folder + (dark ? "/gallery-dark.png" : "/gallery-light.png")));
            // Past the column's padding at the top right, the window background shows.
            const QColor bg = shot.pixelColor(m_view->viewport()->width() - 5, 5);
            // Comparing rgb() values leaves alpha out of the check.
            QCOMPARE(bg.rgb(), Palette::semantic(SemanticColor::windowBackground, Look{dark, {}, false}).rgb());
            // Scrolled to the bottom, the tile edges and their captions are on screen too.
            m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
            QCoreApplication::processEvents();
            QVERIFY(m_view->grab().toImage().save(folder + (dark ? "/gallery-dark-end.png" : "/gallery-light-end.png")));
            // Back to the top, so the dark pass samples its background pixel from the same place
            // as the light one.
            m_view->verticalScrollBar()->setValue(0);
        }
    }
};

// Supplies main() with an application object and runs the slots. The moc include after it is
// needed because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(GalleryTest)
#include "tst_gallery.moc"
