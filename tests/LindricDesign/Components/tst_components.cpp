/*
 * Draws small widgets into transparent images and checks their pixels, together with the sizes,
 * colours and animation states they report. Most tests pin the look through LookScope, build a
 * widget on the stack, and sample the picture that grab() returns. The look lives in the shared
 * Theme, so it has to be set before drawing and cleared before the next test. Some tests change it
 * halfway to see that a living widget follows. Backdrop::mesh and Symbols::pixmap are also called
 * directly, without a widget.
 */
#include "LindricDesign/Components/Backdrop.h"
#include "LindricDesign/Components/GlyphKind.h"
#include "LindricDesign/Components/IdeaTab.h"
#include "LindricDesign/Components/KeyCap.h"
#include "LindricDesign/Components/ProjectGlyph.h"
#include "LindricDesign/Components/Pulse.h"
#include "LindricDesign/Components/StatusDot.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Motion.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtTest>

#include <cmath>

using namespace lindric;

namespace {

// The first field selects dark, the third turns Reduce Motion on.
const Look kLight{false, {}, false};
const Look kDark{true, {}, false};

// Gives an image in device pixels: a 16 x 16 widget at dpr 2 becomes 32 x 32, and pixel
// coordinates in the tests must be scaled to match. Passing DrawChildren alone leaves out the
// window background that render() would otherwise paint, so what the widget does not draw keeps
// alpha 0.
QImage grab(QWidget &w, double dpr = 1)
{
    QImage image((QSizeF(w.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Counts device pixels, so the result grows with the square of the pixel ratio. An alpha of 40 or
// less is taken for faint antialiasing and not counted.
int inkedPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 40)
                ++n;
    return n;
}

// Colour distance ignoring alpha, in 0...255 per channel.
int distance(QRgb a, QRgb b)
{
    // The largest channel difference decides: (200, 100, 50) against (205, 98, 50) gives 5.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// A look for the whole test, restored afterwards.
struct LookScope {
    // The destructor also runs when a failed check returns early, so a look cannot leak into the
    // next test. It clears the override instead of putting an earlier one back, so scopes must not
    // be nested.
    explicit LookScope(Look look) { Theme::shared().setOverride(look); }
    ~LookScope() { Theme::shared().setOverride(std::nullopt); }
};

} // namespace

class ComponentsTest : public QObject {
    Q_OBJECT
private slots:
    void statusDotIsARingOnlyWhenIdle_data();
    void statusDotIsARingOnlyWhenIdle();
    void onlyAPulsingWorkingDotBreathes();
    void reduceMotionHoldsTheDotStill();
    void breathTakesPulsePeriod();
    void keyCapSizes_data();
    void keyCapSizes();
    void ideaTabCapsWidthAndTruncates();
    void selectedTabThatNeedsYouShowsFillAndOutline();
    void glyphFillsItsSquareInTheHue_data();
    void glyphFillsItsSquareInTheHue();
    void glyphKindsMirrorProjectKinds();
    void backdropDotGrid_data();
    void backdropDotGrid();
    void backdropIsStrongerInTheDark();
    void everySymbolOfTheTableRendersAndIsCached();
};

void ComponentsTest::statusDotIsARingOnlyWhenIdle_data()
{
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("ring");
    // Rows come from the enum itself, so a status added later is tested at once and is expected to
    // be filled.
    for (Status s : allCases<Status>())
        QTest::newRow(qPrintable(rawValue(s))) << s << (s == Status::idle);
}

void ComponentsTest::statusDotIsARingOnlyWhenIdle()
{
    QFETCH(Status, status);
    QFETCH(bool, ring);
    LookScope scope(kLight);
    // Built after the scope and therefore destroyed before it, so the dot lives under a single
    // look.
    StatusDot dot(status, 16, false);
    QCOMPARE(dot.size(), QSize(16, 16));
    QCOMPARE(dot.accessibleName(), word(status));
    const QImage image = grab(dot);
    const QRgb centre = image.pixel(8, 8);
    const QRgb edge = image.pixel(8, 1); // on the 1.5 px ring
    QCOMPARE(qAlpha(centre) == 0, ring);
    QVERIFY(qAlpha(edge) > 0);
    const QColor expected = color(status, kLight);
    const QRgb sample = ring ? edge : centre;
    // The colour is compared for filled dots; a ring passes on the second operand, as its sampled
    // pixel may be partly covered and is stored with its channels scaled by alpha.
    QVERIFY2(distance(QColor::fromRgba(sample).toRgb().rgb(), expected.rgb()) < 8 || ring,
             qPrintable(QColor::fromRgba(sample).name()));
}

void ComponentsTest::onlyAPulsingWorkingDotBreathes()
{
    LookScope scope(kLight);
    for (Status s : allCases<Status>()) {
        for (bool pulses : {false, true}) {
            StatusDot dot(s, 8, pulses);
            // Without this the dot would stay hidden, and a hidden dot never breathes, whatever
            // its status.
            dot.show();
            QCOMPARE(dot.pulse()->isBreathing(), s == Status::working && pulses);
        }
    }
    // Switching pulsing off ends the breath at once, at full opacity.
    StatusDot dot(Status::working, 8, true);
    dot.show();
    QVERIFY(dot.pulse()->isBreathing());
    dot.setPulses(false);
    QVERIFY(!dot.pulse()->isBreathing());
    QCOMPARE(dot.opacity(), 1.0);
    // A hidden dot does not animate.
    dot.setPulses(true);
    // Pulsing was switched back on just before, so hiding is what has to stop the breath.
    dot.hide();
    QVERIFY(!dot.pulse()->isBreathing());
}

void ComponentsTest::reduceMotionHoldsTheDotStill()
{
    LookScope scope(Look{false, {}, true});
    StatusDot pulsing(Status::working, 8, true);
    StatusDot still(Status::working, 8, false);
    pulsing.show();
    still.show();
    QVERIFY(!pulsing.pulse()->isBreathing());
    // With no movement to tell them apart, the pulsing dot is held at a fixed opacity of its own
    // while the still one stays fully opaque.
    QCOMPARE(pulsing.opacity(), Motion::reducedMotionDotOpacity);
    QCOMPARE(still.opacity(), 1.0);
    // Turning Reduce Motion off starts the breath.
    Theme::shared().setOverride(kLight);
    // Neither shown again nor told to pulse again: the dot has to react to the theme change by
    // itself.
    QVERIFY(pulsing.pulse()->isBreathing());
}

void ComponentsTest::breathTakesPulsePeriod()
{
    // One breath lasts 1.2 s: full at 0, lowest at 0.6, full again at 1.2, lowest again at 1.8.
    QCOMPARE(Pulse::opacityAt(0), 1.0);
    QVERIFY(std::abs(Pulse::opacityAt(0.6) - Motion::pulseLow) < 1e-6);
    QVERIFY(std::abs(Pulse::opacityAt(1.2) - 1.0) < 1e-6);
    QVERIFY(std::abs(Pulse::opacityAt(1.8) - Motion::pulseLow) < 1e-6);
    const double quarter = Pulse::opacityAt(0.3);
    QVERIFY(std::abs(quarter - (1 + Motion::pulseLow) / 2) < 1e-3); // ease in-out is symmetric
    // Covers two whole breaths in steps of 0.05 s; the 1e-9 leaves room for rounding at the two
    // extremes.
    for (double t = 0; t < 2.4; t += 0.05)
        QVERIFY(Pulse::opacityAt(t) >= Motion::pulseLow - 1e-9 && Pulse::opacityAt(t) <= 1 + 1e-9);
}

void ComponentsTest::keyCapSizes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("padded");
    QTest::newRow("1") << "1" << false;
    QTest::newRow("⌘") << "⌘" << false;
    QTest::newRow("⌘T") << "⌘T" << true;
    QTest::newRow("⌥⌘G") << "⌥⌘G" << true;
    QTest::newRow("Ctrl+Alt+G") << "Ctrl+Alt+G" << true;
}

void ComponentsTest::keyCapSizes()
{
    QFETCH(QString, key);
    QFETCH(bool, padded);
    KeyCap cap(key);
    const QSize s = cap.sizeHint();
    QCOMPARE(s.height(), 18);
    const double text = QFontMetricsF(KeyCap::font()).horizontalAdvance(key);
    // A single character gets the 18 px square. Longer keys get their text width plus 8, rounded
    // up, but no less than 18: a text of 20.3 gives 29, one of 7 would give 15 and is raised to
    // 18.
    if (!padded) {
        QCOMPARE(s, QSize(18, 18));
    } else {
        QCOMPARE(s.width(), std::max(18, int(std::ceil(text + 8))));
    }
    QCOMPARE(cap.accessibleName(), key);
    // Makes sure that at least this chord is wider than the minimum, so the padding itself is
    // tested and not just the lower limit.
    if (key == QStringLiteral("⌥⌘G"))
        QVERIFY(s.width() > 18);
    // The outline is drawn inside the bounds: the corner pixel stays clear, the edge is inked.
    cap.resize(s);
    const QImage image = grab(cap);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QVERIFY(qAlpha(image.pixel(s.width() / 2, 0)) > 0);
}

void ComponentsTest::ideaTabCapsWidthAndTruncates()
{
    IdeaTab tab(QStringLiteral("A very long idea title that will never fit into a single tab of the strip"),
                Status::working, false);
    QCOMPARE(tab.sizeHint(), QSize(200, 28));
    tab.resize(tab.sizeHint());
    // Even at its own preferred width the long title must be cut, ending in U+2026, the ellipsis,
    // because that width is capped. The short tab below must show its title whole.
    QVERIFY(tab.shownTitle().endsWith(QChar(0x2026)));
    IdeaTab shortTab(QStringLiteral("Hero"), Status::idle, false);
    QVERIFY(shortTab.sizeHint().width() < 200);
    QCOMPARE(shortTab.sizeHint().height(), 28);
    shortTab.resize(shortTab.sizeHint());
    QCOMPARE(shortTab.shownTitle(), QStringLiteral("Hero"));
    QVERIFY(tab.dot()->pulses());
    QCOMPARE(tab.dot()->diameter(), 8.0);
    // Only the capsule takes clicks: the corner of the bounds does not.
    QTest::mouseClick(&shortTab, Qt::LeftButton, {}, QPoint(0, 0));
    QSignalSpy clicks(&shortTab, &QAbstractButton::clicked);
    // The ends are half circles of radius 14 around a centre 14 px in from the side. The point (1,
    // 1) is about 18.4 px from that centre, hence outside, although it lies within the widget's
    // rectangle.
    QTest::mouseClick(&shortTab, Qt::LeftButton, {}, QPoint(1, 1));
    QCOMPARE(clicks.count(), 0);
    QTest::mouseClick(&shortTab, Qt::LeftButton, {}, QPoint(shortTab.width() / 2, 14));
    QCOMPARE(clicks.count(), 1);
}

void ComponentsTest::selectedTabThatNeedsYouShowsFillAndOutline()
{
    LookScope scope(kLight);
    // The tab is forced to 120 x 28 whatever its title needs, so the fixed sample points below hit
    // the same places in both pictures.
    auto render = [](bool selected, Status status) {
        IdeaTab tab(QStringLiteral("Pricing"), status, selected);
        tab.resize(120, 28);
        return grab(tab);
    };
    const QImage plain = render(false, Status::done);
    const QImage both = render(true, Status::needsYou);
    // Inside the capsule, away from text and dot: filled only when selected.
    const QPoint inside(100, 4);
    QCOMPARE(qAlpha(plain.pixel(inside)), 0);
    QVERIFY(qAlpha(both.pixel(inside)) > 0);
    // On the capsule's edge: an orange outline.
    const QRgb edge = both.pixel(60, 0);
    QVERIFY(qAlpha(edge) > 100);
    const QColor c = QColor::fromRgba(edge);
    // The channels are premultiplied and cannot exceed alpha, so a red above 200 also demands a
    // nearly opaque outline.
    QVERIFY2(c.red() > 200 && c.blue() < 100, qPrintable(c.name()));
    QCOMPARE(qAlpha(plain.pixel(60, 0)), 0);
}

void ComponentsTest::glyphFillsItsSquareInTheHue_data()
{
    QTest::addColumn<GlyphKind>("kind");
    QTest::addColumn<double>("size");
    for (GlyphKind k : allCases<GlyphKind>()) {
        // The size is part of the row name, as in "model3D 16", to keep the two rows of a kind
        // apart.
        QTest::newRow(qPrintable(rawValue(k) + " 16")) << k << 16.0;
        QTest::newRow(qPrintable(rawValue(k) + " 14")) << k << 14.0;
    }
}

void ComponentsTest::glyphFillsItsSquareInTheHue()
{
    QFETCH(GlyphKind, kind);
    QFETCH(double, size);
    LookScope scope(kLight);
    // Checked first, so that a kind with a wrong symbol name fails here and not as an empty
    // picture further down.
    QVERIFY(Symbols::exists(symbol(kind)));
    ProjectGlyph glyph(kind, ProjectHue::pink, size);
    QCOMPARE(glyph.size(), QSize(int(size), int(size)));
    QCOMPARE(ProjectGlyph::symbolFontSize(16), 14.0);
    // Drawn at ratio 2, so a 16 px glyph covers 32 x 32 pixels and its thin strokes are more
    // likely to fill some pixels completely.
    const QImage image = grab(glyph, 2);
    QVERIFY(inkedPixels(image) > 20);
    // The ink is the hue's colour: the most opaque pixel, unpremultiplied.
    const QColor pink = color(ProjectHue::pink, kLight);
    // Starts at alpha 0, so the first inked pixel replaces it; among equally opaque pixels the
    // first one found stays.
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(best))
                best = image.pixel(x, y);
    QVERIFY(qAlpha(best) > 180);
    // Dividing by a low alpha magnifies rounding errors, which is why the alpha is checked before
    // the colour is compared this tightly.
    QVERIFY2(distance(qUnpremultiply(best), pink.rgb()) < 6, qPrintable(QColor::fromRgba(best).name()));
}

void ComponentsTest::glyphKindsMirrorProjectKinds()
{
    QCOMPARE(glyphKind(ProjectKind::quick), GlyphKind::terminal);
    QCOMPARE(glyphKind(ProjectKind::model3D), GlyphKind::model3D);
    QCOMPARE(symbol(GlyphKind::deck), QStringLiteral("doc.richtext"));
    QCOMPARE(fromRaw<GlyphKind>(u"model3D"), std::optional(GlyphKind::model3D));
    QCOMPARE(fromRaw<GlyphKind>(u"quick"), std::nullopt);
    // The terminal glyph is left out because it stands for the project kind quick, whose raw value
    // differs. Any other glyph needs a ProjectKind with the same raw value, or the optional
    // dereferenced here is empty.
    for (GlyphKind k : allCases<GlyphKind>())
        if (k != GlyphKind::terminal)
            QCOMPARE(rawValue(glyphKind(*fromRaw<ProjectKind>(rawValue(k)))), rawValue(k));
}

void ComponentsTest::backdropDotGrid_data()
{
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<QList<QPointF>>("centres");
    // Dots start at 12 and repeat every 24 px, row by row, as long as they are strictly below the
    // size. At 30 the next one, 36, no longer fits; at 37 it does; a side of exactly 12 holds
    // none, while 12.5 holds the first.
    QTest::newRow("30 x 30") << QSizeF(30, 30) << QList<QPointF>{{12, 12}};
    QTest::newRow("37 x 37") << QSizeF(37, 37) << QList<QPointF>{{12, 12}, {36, 12}, {12, 36}, {36, 36}};
    QTest::newRow("12 x 100") << QSizeF(12, 100) << QList<QPointF>{};
    QTest::newRow("100 x 12") << QSizeF(100, 12) << QList<QPointF>{};
    QTest::newRow("12.5 x 12.5") << QSizeF(12.5, 12.5) << QList<QPointF>{{12, 12}};
}

void ComponentsTest::backdropDotGrid()
{
    QFETCH(QSizeF, size);
    QFETCH(QList<QPointF>, centres);
    QCOMPARE(Backdrop::dotCentres(size), centres);
    // The drawn dots sit where the grid says.
    LookScope scope(kDark);
    Backdrop backdrop(QColor(0x007AFF));
    backdrop.resize(size.toSize());
    // The pixel at (20, 20) must exist and lies between the dots at 12 and 36, so it shows the
    // background alone. The smaller sizes are tested through dotCentres() only.
    if (size.width() >= 30 && size.height() >= 30) {
        const QImage image = grab(backdrop);
        const QColor base = QColor::fromRgba(image.pixel(20, 20));
        const QColor dot = QColor::fromRgba(image.pixel(12, 12));
        QVERIFY2(dot.lightness() > base.lightness(), qPrintable(dot.name() + " " + base.name()));
    }
}

void ComponentsTest::backdropIsStrongerInTheDark()
{
    QCOMPARE(Backdrop::strength(true), 0.22);
    QCOMPARE(Backdrop::strength(false), 0.1);
    QCOMPARE(Backdrop::dotOpacity(true), 0.07);
    QCOMPARE(Backdrop::dotOpacity(false), 0.06);
    const QColor tint(0x007AFF);
    for (const Look &look : {kLight, kDark}) {
        const QImage mesh = Backdrop::mesh(tint, look, QSize(96, 64));
        const QColor base = Palette::semantic(SemanticColor::windowBackground, look);
        const QColor topLeft = Palette::mixPerceptual(base, tint, Backdrop::strength(look.dark));
        QVERIFY2(distance(mesh.pixel(0, 0), topLeft.rgb()) <= 3,
                 qPrintable(QColor(mesh.pixel(0, 0)).name() + " vs " + topLeft.name()));
        // The top middle and the middle are the plain base colour.
        QVERIFY(distance(mesh.pixel(48, 0), base.rgb()) <= 2);
        // This sample lies right of and above the geometric centre, (48, 32): about 0.59 across
        // and 0.44 down.
        QVERIFY(distance(mesh.pixel(57, 28), base.rgb()) <= 2);
        // The bottom right carries 0.8 of the strength.
        const QColor bottomRight = Palette::mixPerceptual(base, tint, 0.8 * Backdrop::strength(look.dark));
        QVERIFY(distance(mesh.pixel(95, 63), bottomRight.rgb()) <= 3);
    }
    // Switching to dark makes the backdrop repaint with the stronger tint.
    LookScope scope(kLight);
    Backdrop backdrop(tint);
    backdrop.resize(64, 64);
    const QImage light = grab(backdrop);
    Theme::shared().setOverride(kDark);
    // The same widget at the same size, so a background kept from the light look would show up
    // here. The corner pixel is free of dots, the first being at (12, 12).
    const QImage dark = grab(backdrop);
    const QColor baseDark = Palette::semantic(SemanticColor::windowBackground, kDark);
    QVERIFY(distance(dark.pixel(0, 0), Palette::mixPerceptual(baseDark, tint, 0.22).rgb()) <= 4);
    QVERIFY(dark.pixel(0, 0) != light.pixel(0, 0));
}

void ComponentsTest::everySymbolOfTheTableRendersAndIsCached()
{
    const QStringList names = Symbols::allNames();
    QVERIFY(names.size() >= 30);
    for (const char *used : {"pin", "pin.fill", "mic", "mic.fill", "globe", "film", "cube", "doc.richtext",
                             "terminal", "folder", "xmark", "checkmark.circle.fill", "square.grid.2x2"})
        QVERIFY2(names.contains(QLatin1String(used)), used);
    for (const QString &name : names) {
        const QPixmap pm = Symbols::pixmap(name, Qt::red, 16, 2);
        QVERIFY2(!pm.isNull(), qPrintable(name));
        // QPixmap reports device pixels: 16 at ratio 2 makes 32.
        QCOMPARE(pm.size(), QSize(32, 32));
        QVERIFY2(inkedPixels(pm.toImage()) > 10, qPrintable(name));
    }
    // The loop above has already drawn the red pin.fill at this size and ratio, so asking again
    // must not render. Blue has not been asked for yet and must render exactly once, which shows
    // that colour is part of what the cache tells apart.
    const int before = Symbols::renderCount();
    Symbols::pixmap(QStringLiteral("pin.fill"), Qt::red, 16, 2);
    QCOMPARE(Symbols::renderCount(), before);
    Symbols::pixmap(QStringLiteral("pin.fill"), Qt::blue, 16, 2);
    QCOMPARE(Symbols::renderCount(), before + 1);
    // The filled variant is a different drawing from the outline.
    QVERIFY(inkedPixels(Symbols::pixmap(QStringLiteral("pin.fill"), Qt::red, 16, 2).toImage())
            > inkedPixels(Symbols::pixmap(QStringLiteral("pin"), Qt::red, 16, 2).toImage()));
    QVERIFY(Symbols::pixmap(QStringLiteral("no.such.symbol"), Qt::red, 16, 1).isNull());
    // A name that climbs out of the symbol folder yields no path, just as an unknown one yields a
    // null pixmap or icon.
    QVERIFY(Symbols::resourcePath(QStringLiteral("../pin")).isEmpty());
    QVERIFY(Symbols::icon(QStringLiteral("no.such.symbol"), Qt::red).isNull());
    QVERIFY(!Symbols::icon(QStringLiteral("mic"), Qt::red).pixmap(16).isNull());
}

// Widgets and pixmaps need a QApplication, which this main creates before the tests run.
QTEST_MAIN(ComponentsTest)
#include "tst_components.moc"
