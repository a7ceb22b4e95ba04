/*
 * Tests the outline that TileEdge draws over a tile: its line, the light that circles it while the
 * tile is working, and the glow when the tile needs the user. Time is under the tests' control:
 * the shared FrameClock reads m_time, and animations are moved with setCurrentTime() instead of
 * being waited for. Status, selection, size and look are changed on living edges, and the tests
 * check what carries on, what restarts and when the clock may stop. init() and cleanup() set and
 * clear the shared clock source and theme around each test, and the window owns the widgets.
 */
#include "LindricDesign/Components/Blur.h"
#include "LindricDesign/Components/FrameClock.h"
#include "LindricDesign/Components/TileEdge.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Motion.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QAbstractAnimation>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace lindric;

namespace {
const Look kLight{false, {}, false};
const Look kDark{true, {}, false};
const Look kReduced{false, {}, true};

// Distance between two positions on a lap that wraps at 1: 0.95 and 0.05 differ by 0.9 along the
// line but by 0.1 around the circle. The result is at most 0.5.
double circularDistance(double a, double b)
{
    double d = std::fmod(std::abs(a - b), 1.0);
    return std::min(d, 1 - d);
}
} // namespace

class TileEdgeTest : public QObject {
    Q_OBJECT
private:
    // The time in seconds that the frame clock sees. It stands still until a test advances it, so
    // a light position can be compared before and after a change.
    double m_time = 100;
    std::unique_ptr<QWidget> m_window;

    // A window with a tile of the given size at (20, 20) and its edge over it.
    TileEdge *makeTile(QSize size, Status status, bool selected, double seed, QWidget **tileOut = nullptr,
                       QPoint at = QPoint(20, 20))
    {
        // Tile and edge are siblings owned by the window, and the edge is created second so that
        // it is stacked above the tile.
        auto *tile = new QWidget(m_window.get());
        tile->setGeometry(QRect(at, size));
        auto *edge = new TileEdge(status, selected, seed, m_window.get());
        edge->setTile(tile);
        // Only the tile is shown by hand. The edge has to follow it, and tests that expect the
        // frame clock to run depend on that.
        tile->show();
        if (tileOut)
            *tileOut = tile;
        return edge;
    }

    // Calls paint() directly with the whole edge as the region, so the picture does not depend on
    // the event loop or on which parts are due for a repaint.
    QImage render(TileEdge *edge, double dpr = 1)
    {
        QImage image((QSizeF(edge->size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter p(&image);
        edge->paint(p, QRegion(edge->rect()));
        return image;
    }

private slots:
    void init()
    {
        m_time = 100;
        // The clock and the look are shared by the whole process, so they are set before a test
        // can create an edge that reads them.
        FrameClock::shared().setTimeSource([this] { return m_time; });
        Theme::shared().setOverride(kLight);
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 700);
        m_window->show();
    }
    void cleanup()
    {
        // The edges go first, while the clock can still call the lambda that captures this object.
        // Clearing the source afterwards leaves the clock without a reference to the test.
        m_window.reset();
        FrameClock::shared().setTimeSource({});
        Theme::shared().setOverride(std::nullopt);
    }

    void lapDuration_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<double>("lap");
        // The outer perimeter, 2 x (320 + 240) = 1120, less a term that depends on the line width,
        // at 400 px/s. For the 1 px line this is (1120 - 26.61) / 400 = 2.7335 s; for the selected
        // 2 px line the term shrinks to 25.75 and the lap takes 2.7356 s.
        QTest::newRow("320x240, hairline") << QSizeF(320, 240) << false << (1120 - 1.7168146928204138 * 15.5) / 400;
        QTest::newRow("320x240, selected") << QSizeF(320, 240) << true << (1120 - 1.7168146928204138 * 15) / 400;
        QTest::newRow("300x200") << QSizeF(300, 200) << false << (1000 - 1.7168146928204138 * 15.5) / 400;
    }
    void lapDuration()
    {
        QFETCH(QSizeF, size);
        QFETCH(bool, selected);
        QFETCH(double, lap);
        QVERIFY(std::abs(TileEdge::lapDuration(size, selected ? 2 : 1) - lap) < 1e-12);
        TileEdge *edge = makeTile(size.toSize(), Status::working, selected, 0);
        // The static formula and a real tile must agree, which also shows that the edge takes its
        // width from the selection and its size from the tile, not from its own larger rectangle.
        QVERIFY(std::abs(edge->lapDuration() - lap) < 1e-12);
        if (size == QSizeF(320, 240))
            QVERIFY(std::abs(lap - (selected ? 2.7356 : 2.7335)) < 1e-4);
    }

    void lightsSeededHalfALapApartStaySo()
    {
        // Both edges are made while the clock stands at the same instant, so their laps differ by
        // the seeds alone.
        TileEdge *a = makeTile(QSize(320, 240), Status::working, false, 0);
        TileEdge *b = makeTile(QSize(320, 240), Status::working, false, 0.5, nullptr, QPoint(400, 20));
        QCOMPARE(a->lightFraction(m_time), 0.0);
        // 2.7335 is about one lap and 123.4 about 45 of them, so the wrap at 1 and growing
        // rounding errors are covered as well.
        for (double dt : {0.0, 0.4, 1.7, 2.7335, 9.9, 123.4})
            QVERIFY(std::abs(circularDistance(a->lightFraction(m_time + dt), b->lightFraction(m_time + dt)) - 0.5) < 1e-9);
    }

    void lightMovesAtASteadySpeed()
    {
        TileEdge *edge = makeTile(QSize(320, 240), Status::working, false, 0.1);
        const double dt = 0.005; // 2 px at 400 px/s
        // Runs slightly longer than one lap of 2.7335 s, so the sides, the corners and the point
        // where the fraction jumps back to 0 are all visited.
        for (double t = 0; t < 2.8; t += 0.037) {
            const QPointF p = edge->lightPosition(m_time + t);
            const QPointF q = edge->lightPosition(m_time + t + dt);
            const double d = std::hypot(q.x() - p.x(), q.y() - p.y());
            // In a corner the straight distance is shorter than the 2 px travelled along the arc,
            // so the lower limit is looser than the upper one.
            QVERIFY2(d > 1.8 && d < 2.1, qPrintable(QString::number(d)));
            // On the drawn line: within the card, half a line in from its edge somewhere.
            QVERIFY(edge->cardRect().adjusted(-0.01, -0.01, 0.01, 0.01).contains(p));
        }
    }

    void resizingKeepsTheLightWhereItIs()
    {
        QWidget *tile = nullptr;
        TileEdge *edge = makeTile(QSize(320, 240), Status::working, false, 0.3, &tile);
        // Lets the light travel first: 0.3 + 1.3 / 2.7335 puts it at about 0.776, so a lap
        // restarted by the resize would be noticed.
        m_time += 1.3;
        const double before = edge->lightFraction(m_time);
        const int builds = edge->pathBuilds();
        tile->resize(500, 300);
        QCOMPARE(edge->size(), QSize(500 + 2 * TileEdge::outset, 300 + 2 * TileEdge::outset));
        // One resize costs exactly one rebuild of the path; more would mean repeated work while a
        // tile is being dragged larger.
        QCOMPARE(edge->pathBuilds(), builds + 1);
        QVERIFY(std::abs(edge->lightFraction(m_time) - before) < 1e-9);
        const double lap = TileEdge::lapDuration(QSizeF(500, 300), 1);
        QVERIFY(std::abs(edge->lapDuration() - lap) < 1e-12);
        // The larger tile has a lap of about 3.93 s, and a quarter of it must move the light by
        // 0.25. From 0.776 that is 1.026, which wraps to 0.026, hence the circular comparison.
        QVERIFY(circularDistance(edge->lightFraction(m_time + lap / 4), before + 0.25) < 1e-9);
        // The same size again, or a move, rebuilds nothing.
        tile->resize(500, 300);
        tile->move(40, 40);
        QCOMPARE(edge->pathBuilds(), builds + 1);
        QCOMPARE(edge->geometry(), TileEdge::overlayGeometry(tile->geometry()));
    }

    // The edge is drawn from small pictures stretched to its size; after a
    // resize it must look exactly like the outline and glow stroked and
    // blurred at that size.
    void resizedEdgeLooksDrawnAtItsSize_data()
    {
        QTest::addColumn<double>("dpr");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        QTest::newRow("ratio 1") << 1.0 << false << QSize(517, 301);
        QTest::newRow("ratio 2, dark") << 2.0 << true << QSize(517, 301);
        QTest::newRow("ratio 1.5") << 1.5 << false << QSize(433, 250);
        QTest::newRow("smaller than the corners") << 2.0 << false << QSize(60, 40);
    }
    void resizedEdgeLooksDrawnAtItsSize()
    {
        QFETCH(double, dpr);
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        Theme::shared().setOverride(dark ? kDark : kLight);
        QWidget *tile = nullptr;
        TileEdge *edge = makeTile(QSize(320, 240), Status::needsYou, false, 0, &tile);
        // Draws once at the old size so that pictures made for 320 x 240 exist before the resize.
        // Without this the test would only see a first drawing at the final size.
        render(edge, dpr);
        tile->resize(size);
        const QImage actual = render(edge, dpr);

        const QSize devSize = (QSizeF(edge->size()) * dpr).toSize();
        // Unlike render(), this image has no pixel ratio; the painter is scaled instead, so that
        // blurring and comparing work on plain device pixels.
        auto stroke = [&](const QColor &colour) {
            QImage image(devSize, QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels until it is filled.
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(dpr, dpr);
            p.setPen(QPen(colour, 2));
            p.drawPath(Shapes::card().borderPath(edge->cardRect(), 2));
            return image;
        };
        QImage expected(devSize, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter p(&expected);
            // The glow goes underneath at its current opacity, then the line on top at full
            // strength. Setting the opacity back to 1 in between matters, as the painter would
            // otherwise dim the line too.
            p.setOpacity(edge->glow());
            // The blur works on device pixels, so its radius grows with the ratio.
            p.drawImage(0, 0, blurred(stroke(Theme::shared().color(SystemColor::orange)), Metrics::needsYouGlow / 2 * dpr));
            p.setOpacity(1);
            p.drawImage(0, 0, stroke(edge->lineColor()));
        }
        QCOMPARE(actual.size(), expected.size());
        // Keeps the single worst channel difference and where it occurs, so a failure points at
        // the spot. Up to 2 of 255 is accepted for rounding.
        int worst = 0;
        QPoint at;
        for (int y = 0; y < devSize.height(); ++y)
            for (int x = 0; x < devSize.width(); ++x) {
                const QRgb a = actual.pixel(x, y), e = expected.pixel(x, y);
                const int d = std::max({std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                                        std::abs(qBlue(a) - qBlue(e)), std::abs(qAlpha(a) - qAlpha(e))});
                if (d > worst) {
                    worst = d;
                    at = QPoint(x, y);
                }
            }
        QVERIFY2(worst <= 2, qPrintable(QStringLiteral("off by %1 at %2, %3").arg(worst).arg(at.x()).arg(at.y())));
    }

    void selectingAWorkingTileStrengthensTheLineAndKeepsTheLight()
    {
        TileEdge *edge = makeTile(QSize(320, 240), Status::working, false, 0);
        QCOMPARE(edge->targetLineWidth(), Metrics::tileEdge);
        QCOMPARE(edge->lineColor(), Theme::shared().color(SemanticColor::separator));
        m_time += 0.8;
        const double before = edge->lightFraction(m_time);
        // The targets change at once, while the values actually drawn start from the old ones and
        // follow the animation.
        edge->setSelected(true);
        QCOMPARE(edge->targetLineWidth(), Metrics::tileEdgeStrong);
        QCOMPARE(edge->targetLineColor(), Palette::accent(kLight));
        QCOMPARE(edge->lineAnimation()->state(), QAbstractAnimation::Running);
        QCOMPARE(edge->lineAnimation()->duration(), Motion::select().durationMs());
        QCOMPARE(edge->lineWidth(), 1.0); // the animation has just begun
        // Jumps to the end instead of waiting; no event loop runs here, so the animation would not
        // get there by itself.
        edge->lineAnimation()->setCurrentTime(edge->lineAnimation()->duration());
        QCOMPARE(edge->lineWidth(), 2.0);
        QCOMPARE(edge->lineColor(), Palette::accent(kLight));
        // The thicker line has a slightly longer lap, yet the light must stay at the same
        // fraction. An edge that kept only the start time would make it jump.
        QVERIFY(std::abs(edge->lapDuration() - TileEdge::lapDuration(QSizeF(320, 240), 2)) < 1e-12);
        QVERIFY(std::abs(edge->lightFraction(m_time) - before) < 1e-9);
    }

    void glowBloomsThenRests()
    {
        TileEdge *edge = makeTile(QSize(320, 240), Status::working, false, 0);
        QCOMPARE(edge->glow(), 0.0);
        edge->setStatus(Status::needsYou);
        QCOMPARE(edge->targetLineColor(), Theme::shared().color(SystemColor::orange));
        QCOMPARE(edge->targetLineWidth(), 2.0);
        // The same animation object serves the bloom and the later fade, so this pointer stays
        // usable while its duration changes from 900 ms to that of the select spring and back.
        QAbstractAnimation *glow = edge->glowAnimation();
        QCOMPARE(glow->state(), QAbstractAnimation::Running);
        QCOMPARE(glow->duration(), 900);
        // The glow peaks 300 ms into the bloom and settles to its resting level by 900 ms.
        glow->setCurrentTime(300);
        QVERIFY(std::abs(edge->glow() - Motion::glowPeak) < 1e-6);
        // Finishes the line's own change first, so the two pictures below differ in the glow
        // alone.
        edge->lineAnimation()->setCurrentTime(edge->lineAnimation()->duration());
        const QImage peak = render(edge);
        glow->setCurrentTime(900);
        QVERIFY(std::abs(edge->glow() - Motion::glowRest) < 1e-6);
        const QImage rest = render(edge);
        // Just outside the top edge of the card: the orange glow, half as strong at rest.
        const QPoint outside(TileEdge::outset + 160, TileEdge::outset - 3);
        const int a = qAlpha(peak.pixel(outside)), b = qAlpha(rest.pixel(outside));
        QVERIFY2(a > 20, qPrintable(QString::number(a)));
        QVERIFY2(std::abs(double(b) / a - 0.5) < 0.1, qPrintable(QString("%1 %2").arg(a).arg(b)));
        const QColor c = QColor::fromRgba(qUnpremultiply(peak.pixel(outside)));
        QVERIFY(c.red() > 200 && c.green() > 100 && c.blue() < 60);
        // Leaving the state fades the glow to nothing with the select spring.
        edge->setStatus(Status::working);
        QCOMPARE(glow->duration(), Motion::select().durationMs());
        glow->setCurrentTime(glow->duration());
        // A spring comes to rest near its target, not necessarily on it, so a small remainder is
        // allowed; it must still be too faint to leave any alpha in the picture.
        QVERIFY(std::abs(edge->glow()) < 1e-3);
        QCOMPARE(qAlpha(render(edge).pixel(outside)), 0);
        // The next time the tile needs the user it blooms again.
        edge->setStatus(Status::needsYou);
        glow->setCurrentTime(300);
        QVERIFY(std::abs(edge->glow() - Motion::glowPeak) < 1e-6);
    }

    void tileShownNeedingYouGlowsSteadily()
    {
        TileEdge *edge = makeTile(QSize(320, 240), Status::needsYou, false, 0);
        // An edge created in this state has seen no change of status, so it starts at the resting
        // level without a bloom.
        QCOMPARE(edge->glow(), Motion::glowRest);
        QCOMPARE(edge->glowAnimation()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(edge->lineWidth(), 2.0);
        QVERIFY(!edge->hasLight());
    }

    void reduceMotionShowsNoLightAndNoBloom()
    {
        Theme::shared().setOverride(kReduced);
        TileEdge *edge = makeTile(QSize(320, 240), Status::working, false, 0);
        QVERIFY(!edge->hasLight());
        QVERIFY(!FrameClock::shared().isRunning());
        // Without the light a working tile needs another sign, so its line takes the secondary
        // label colour in place of the separator.
        QCOMPARE(edge->lineColor(), Palette::semantic(SemanticColor::secondaryLabel, kReduced));
        // Nothing but the line is drawn: every inked pixel lies on the outline.
        const QImage image = render(edge);
        QCOMPARE(qAlpha(image.pixel(TileEdge::outset + 160, TileEdge::outset + 120)), 0);
        edge->setStatus(Status::needsYou);
        QAbstractAnimation *glow = edge->glowAnimation();
        double highest = 0;
        // Looks at the whole course in 10 ms steps, because a bloom that rose and fell again would
        // not show in the final value.
        for (int t = 0; t <= glow->duration(); t += 10) {
            glow->setCurrentTime(t);
            highest = std::max(highest, edge->glow());
        }
        QVERIFY(highest <= Motion::glowRest + 0.01); // the select spring may overshoot a hair
        QVERIFY(std::abs(edge->glow() - Motion::glowRest) < 1e-3);
        // Turning Reduce Motion off brings the light back to working tiles.
        edge->setStatus(Status::working);
        // The status alone does not bring the light back while Reduce Motion is on; the change of
        // look below has to do it, without another call to the edge.
        QVERIFY(!edge->hasLight());
        Theme::shared().setOverride(kLight);
        QVERIFY(edge->hasLight());
        QVERIFY(FrameClock::shared().isRunning());
    }

    void haloShowsOnlyInTheDarkWithoutRestartingTheLap()
    {
        TileEdge *edge = makeTile(QSize(320, 240), Status::working, false, 0.02);
        // Half a second moves the light 200 px on from its seed, away from the corners and along
        // the top edge.
        m_time += 0.5;
        const QPointF centre = edge->lightPosition(m_time);
        const double before = edge->lightFraction(m_time);
        // The light runs on the top edge here; 3 px above the line is only the halo's.
        QVERIFY(std::abs(centre.y() - (TileEdge::outset + 0.5)) < 0.01);
        const QPoint above(int(centre.x()), TileEdge::outset - 3);
        const QPoint onLine(int(centre.x()), TileEdge::outset);
        const QImage light = render(edge);
        QCOMPARE(qAlpha(light.pixel(above)), 0);
        QVERIFY(qAlpha(light.pixel(onLine)) > 100);
        Theme::shared().setOverride(kDark);
        // The clock has not moved, so even a tiny difference here would mean that the change of
        // look touched the lap.
        QVERIFY(std::abs(edge->lightFraction(m_time) - before) < 1e-12);
        const QImage dark = render(edge);
        QVERIFY2(qAlpha(dark.pixel(above)) > 0, qPrintable(QString::number(qAlpha(dark.pixel(above)))));
        // Far from the light the line is the plain separator hairline.
        const QPoint farAway(int(edge->cardRect().center().x()), int(edge->cardRect().bottom()) - 1);
        QVERIFY(qAlpha(dark.pixel(farAway)) < 60);
    }

    void lightFadesAndTheClockStopsWithoutWorkingTiles()
    {
        TileEdge *idle = makeTile(QSize(320, 240), Status::idle, false, 0);
        QVERIFY(!idle->hasLight());
        QVERIFY(!FrameClock::shared().isRunning());
        // Created as done and then switched, since it is the change to working that should fade
        // the light in from nothing.
        TileEdge *edge = makeTile(QSize(320, 240), Status::done, false, 0.25, nullptr, QPoint(400, 20));
        edge->setStatus(Status::working);
        QVERIFY(edge->hasLight());
        QCOMPARE(edge->fadeAnimation()->state(), QAbstractAnimation::Running);
        QCOMPARE(edge->lightOpacity(), 0.0);
        QVERIFY(FrameClock::shared().isRunning());
        QCOMPARE(edge->lightFraction(m_time), 0.25); // each working period starts at the seed
        edge->fadeAnimation()->setCurrentTime(350);
        QCOMPARE(edge->lightOpacity(), 1.0);
        // A frame repaints only the strips of the outline around the light.
        const QRegion strip = edge->lightRegion(edge->lightFraction(m_time));
        QVERIFY(!strip.isEmpty());
        QVERIFY(strip.boundingRect().width() <= 161 && strip.boundingRect().height() <= 161);
        qint64 area = 0;
        for (const QRect &r : strip)
            area += qint64(r.width()) * r.height();
        QVERIFY2(area < 160 * 160 / 3, qPrintable(QString::number(area)));
        // Hidden, the light needs no frames.
        edge->hide();
        QVERIFY(!FrameClock::shared().isRunning());
        edge->show();
        QVERIFY(FrameClock::shared().isRunning());
        // Work stops: the light fades out, then the clock stops.
        edge->setStatus(Status::done);
        // The status has already changed, but the light and its frames are kept until the 350 ms
        // fade is over.
        QVERIFY(edge->hasLight());
        edge->fadeAnimation()->setCurrentTime(350);
        QVERIFY(!edge->hasLight());
        QVERIFY(!FrameClock::shared().isRunning());
        // The next working period starts at the seed again.
        m_time += 7.7;
        edge->setStatus(Status::working);
        QCOMPARE(edge->lightFraction(m_time), 0.25);
    }

    void zeroSizedEdgeHasNoLightUntilItGetsASize()
    {
        // Has no tile, so its size is set by hand. hasLight() follows the status even at size 0,
        // while the frame clock also needs something to draw.
        auto *edge = new TileEdge(Status::working, false, 0.5, m_window.get());
        edge->resize(0, 0);
        edge->show();
        QVERIFY(edge->hasLight());
        QVERIFY(!FrameClock::shared().isRunning());
        QVERIFY(edge->lightRegion(0.5).isEmpty());
        QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        edge->paint(p, QRegion(0, 0, 10, 10));
        // Ends the painting before the image is read.
        p.end();
        QCOMPARE(image.pixel(0, 0), 0u);
        // The edge is larger than the card by the outset on both sides, so this size yields a 320
        // x 240 card.
        edge->resize(320 + 2 * TileEdge::outset, 240 + 2 * TileEdge::outset);
        QVERIFY(std::abs(edge->lapDuration() - TileEdge::lapDuration(QSizeF(320, 240), 1)) < 1e-12);
        QVERIFY(FrameClock::shared().isRunning());
    }

    void edgeIgnoresClicks()
    {
        QWidget *tile = nullptr;
        TileEdge *edge = makeTile(QSize(320, 240), Status::needsYou, true, 0, &tile);
        QVERIFY(edge->testAttribute(Qt::WA_TransparentForMouseEvents));
        // On the tile's border line, under the edge, the window finds the tile.
        QCOMPARE(m_window->childAt(tile->geometry().topLeft() + QPoint(160, 0)), tile);
        QCOMPARE(m_window->childAt(tile->geometry().topLeft() + QPoint(0, 120)), tile);
        QVERIFY(edge->geometry().contains(tile->geometry()));
    }

    void framesAreDeliveredOnlyToVisibleLights()
    {
        TileEdge *edge = makeTile(QSize(320, 240), Status::working, false, 0);
        QVERIFY(FrameClock::shared().contains(edge));
        const qint64 before = FrameClock::shared().frameCount();
        // Delivers one frame by hand, so the count does not depend on a timer or a screen.
        FrameClock::shared().deliverFrame();
        QCOMPARE(FrameClock::shared().frameCount(), before + 1);
        // Deleting the edge also takes it out of its parent, so cleanup() will not delete it
        // again. It must leave the clock as well, or the next frame would reach a destroyed
        // object.
        delete edge;
        QVERIFY(!FrameClock::shared().isRunning());
    }
};

QTEST_MAIN(TileEdgeTest)
#include "tst_tileedge.moc"
