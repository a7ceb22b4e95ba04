/*
 * Checks the design tokens (tile columns, spacing, shapes, motion, status words, project hues,
 * text styles, colours) and how colours follow the active look. The table tests feed a row's input
 * to one or two functions and compare the results with literals, so they leave nothing behind. The
 * tests of text styles, desktop appearance and widget schemes drive Theme::shared() and
 * Appearance::shared(), which live for the whole run. Those tests set or clear the theme override
 * first and pass std::nullopt before they end, so that the next test sees the desktop's values
 * again.
 */
#include "LindricDesign/Tokens/Metrics.h"
#include "Platform/Appearance/Appearance.h"
#include "LindricDesign/Tokens/Motion.h"
#include "LindricDesign/Tokens/Palette.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/Status.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"
#include "LindricDesign/Tokens/Tiling.h"

#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonValue>
#include <QLabel>
#include <QtTest>

#include <cmath>
#include <limits>
#include <type_traits>

using namespace lindric;

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is no
// test itself: it fills the table for the slot of the same name without the suffix, which then
// runs once per row. Rename both halves of such a pair together, or the test finds no data to
// fetch.
class TokensTest : public QObject {
    Q_OBJECT
private slots:
    void tilingColumns_data();
    void tilingColumns();
    void spacingScaleListsTheSevenStepsInOrder();
    void shapesAreBuiltOnceAndStayInsideTheirRect();

    void springsHaveTheirParametersAndSettle();
    void easesAreCubicBeziers();
    void motionNumbersHaveTheirPrecision();

    void statusWordsAndColours_data();
    void statusWordsAndColours();
    void statusFromRawValueOnly();
    void projectHueForNewProject_data();
    void projectHueForNewProject();
    void storedHueOutsideTheEightShowsBlue_data();
    void storedHueOutsideTheEightShowsBlue();
    void textStyleCaptions_data();
    void textStyleCaptions();
    void textStyleDimsOnlySecondaryStylesAndFollowsAppearance();
    void systemColoursHaveLightAndDarkValues_data();
    void systemColoursHaveLightAndDarkValues();
    void perceptualMixKeepsEndsAndPaletteFollowsLook();
    void themeFollowsTheDesktopAppearance();
    void isDarkByLuminance_data();
    void isDarkByLuminance();
    void schemeOfTheNearestMarkedAncestorWins();
};

// The expected counts follow from n tiles of at least 320 plus n - 1 gaps fitting into the width.
// With a gap of 8, two tiles need 2 * 320 + 8 = 648, three need 976 and four need 1304, so the
// rows just below a limit give one column less. The result stays within 1 to 4, and one tile gets
// one column however wide the space is.
void TokensTest::tilingColumns_data()
{
    // Names and types of these columns must match the QFETCH lines in tilingColumns(), which look
    // a column up by its name at run time.
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("gap");
    QTest::addColumn<int>("columns");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With nothing to lay out the answer is still 1 and not 0, so a column count can be used as a
    // divisor. The negative count at the end of the table expects the same.
    QTest::newRow("no tiles") << 0 << 2000.0 << 8.0 << 1;
    QTest::newRow("one tile, wide") << 1 << 5000.0 << 8.0 << 1;
    QTest::newRow("one tile, narrow") << 1 << 100.0 << 8.0 << 1;
    QTest::newRow("647.99 fits one") << 4 << 647.99 << 8.0 << 1;
    QTest::newRow("648 fits two") << 4 << 648.0 << 8.0 << 2;
    QTest::newRow("976 fits three") << 9 << 976.0 << 8.0 << 3;
    QTest::newRow("1303.99 still three") << 12 << 1303.99 << 8.0 << 3;
    QTest::newRow("1304 fits four") << 12 << 1304.0 << 8.0 << 4;
    QTest::newRow("four of four") << 4 << 1400.0 << 8.0 << 4;
    // At 1400 four columns fit (1408 / 328 is about 4.29), but five tiles would then leave one
    // alone as 4 + 1, so three columns are expected. Six go 3 + 3 rather than 4 + 2. Ten stay at
    // four columns, as three would give 3 + 3 + 3 + 1.
    QTest::newRow("five evened to 3+2") << 5 << 1400.0 << 8.0 << 3;
    QTest::newRow("six") << 6 << 1400.0 << 8.0 << 3;
    QTest::newRow("seven as 4+3") << 7 << 1400.0 << 8.0 << 4;
    QTest::newRow("nine as 3x3") << 9 << 1400.0 << 8.0 << 3;
    QTest::newRow("ten as 4+4+2") << 10 << 1400.0 << 8.0 << 4;
    // 708 / 328 is about 2.16, so two columns fit. The layout 2 + 1 is accepted although the last
    // tile is alone, as evening applies to the wider layouts above.
    QTest::newRow("three where two fit") << 3 << 700.0 << 8.0 << 2;
    QTest::newRow("negative width") << 3 << -500.0 << 8.0 << 1;
    // Converting NaN, an infinity or a double beyond the range of int to int is undefined in C++,
    // so such widths have to be settled while still floating point. NaN and -inf end at one
    // column, +inf and 1e300 at the limit of four.
    QTest::newRow("NaN width") << 3 << nan << 8.0 << 1;
    QTest::newRow("+inf width") << 8 << inf << 8.0 << 4;
    QTest::newRow("-inf width") << 9 << -inf << 8.0 << 1;
    QTest::newRow("huge finite width") << 8 << 1e300 << 8.0 << 4;
    // A gap of -320 makes tile width plus gap 0, and dividing by it gives an infinity whose sign
    // depends on the width: 400 - 320 = 80 leads to +inf and four columns, 200 - 320 = -120 to
    // -inf and one.
    QTest::newRow("gap cancelling the tile width, +inf") << 8 << 400.0 << -320.0 << 4;
    QTest::newRow("gap cancelling the tile width, -inf") << 8 << 200.0 << -320.0 << 1;
    QTest::newRow("NaN gap") << 9 << 1000.0 << nan << 1;
    // Rounding a row count up as count + columns - 1 would overflow int here. The width allows six
    // columns (2008 / 328 is about 6.1), so the limit of four decides.
    QTest::newRow("most tiles") << std::numeric_limits<int>::max() << 2000.0 << 8.0 << 4;
    QTest::newRow("negative count") << -3 << 2000.0 << 8.0 << 1;
}

void TokensTest::tilingColumns()
{
    QFETCH(int, count);
    QFETCH(double, width);
    QFETCH(double, gap);
    QFETCH(int, columns);
    QCOMPARE(Tiling::columns(count, width, gap), columns);
}

void TokensTest::spacingScaleListsTheSevenStepsInOrder()
{
    // The size comes first because a failed QCOMPARE leaves the function, which keeps the loop
    // below from indexing past a shorter scale.
    QCOMPARE(Spacing::scale.size(), size_t(7));
    const char *names[] = {"xxs", "xs", "s", "m", "l", "xl", "xxl"};
    const double values[] = {2, 4, 8, 12, 16, 24, 32};
    for (size_t i = 0; i < 7; ++i) {
        // The length is passed along with data(), so the comparison does not depend on a
        // terminating zero after the name.
        QCOMPARE(QByteArray(Spacing::scale[i].name.data(), qsizetype(Spacing::scale[i].name.size())),
                 QByteArray(names[i]));
        QCOMPARE(Spacing::scale[i].value, values[i]);
    }
    QCOMPARE(Spacing::m, 12.0);
    QCOMPARE(Radius::card, 16.0);
    QCOMPARE(Radius::small, 6.0);
    QCOMPARE(Metrics::windowDefault, QSizeF(1280, 800));
    QCOMPARE(Metrics::tileMinWidth, 320.0);
}

void TokensTest::shapesAreBuiltOnceAndStayInsideTheirRect()
{
    // Equal addresses mean that both calls refer to one object, so the shape is not built anew for
    // each use.
    QCOMPARE(&Shapes::card(), &Shapes::card());
    QCOMPARE(Shapes::card().cornerRadius(), Radius::card);
    QCOMPARE(Shapes::small().cornerRadius(), Radius::small);

    const QRectF r(0, 0, 300, 200);
    const QPainterPath card = Shapes::card().path(r);
    // Curve arithmetic may miss an edge by a rounding error, so the rect is grown by 0.01 on each
    // side first. The size check after it rounds to whole pixels and catches a path that came out
    // too small.
    QVERIFY(r.adjusted(-0.01, -0.01, 0.01, 0.01).contains(card.boundingRect()));
    QCOMPARE(card.boundingRect().size().toSize(), r.size().toSize());
    // The corner is cut: the exact corner point lies outside, the middle inside.
    QVERIFY(!card.contains(QPointF(0.5, 0.5)));
    QVERIFY(card.contains(QPointF(150, 100)));
    // A point half a pixel below the middle of the top edge has to be inside: rounding the corners
    // must not pull the straight edges in.
    QVERIFY(card.contains(QPointF(150, 0.5)));
    // A border path is the shape inset by half the line.
    const QPainterPath border = Shapes::card().borderPath(r, 2);
    // Half of the line width 2 is 1, so the 300 x 200 rect loses 1 on each side and becomes 298 x
    // 198 at (1, 1).
    QCOMPARE(border.boundingRect().toRect(), QRect(1, 1, 298, 198));
    // Too small for the corners: the radius shrinks, the path stays within the rect.
    const QPainterPath tiny = Shapes::continuousRect(QRectF(0, 0, 10, 10), 16);
    QVERIFY(QRectF(0, 0, 10, 10).adjusted(-0.01, -0.01, 0.01, 0.01).contains(tiny.boundingRect()));
    // A rect without area gives an empty path, whatever radius is asked for.
    QVERIFY(Shapes::continuousRect(QRectF(0, 0, 0, 10), 16).isEmpty());
}

// The two springs differ in response and damping. At a damping of 1.0 the value approaches its
// target from below; at 0.85 an ideal spring passes it by exp(-pi * 0.85 / sqrt(1 - 0.85 * 0.85)),
// about 0.006, which lies well inside the limit of 1.02 checked at the end.
void TokensTest::springsHaveTheirParametersAndSettle()
{
    QCOMPARE(Motion::select().kind, Animation::Kind::spring);
    // The extra parentheses are needed: the preprocessor would otherwise split the braced list at
    // its commas and hand QCOMPARE too many arguments.
    QCOMPARE(Motion::select().spring, (Spring{0.22, 0.85, 0}));
    QCOMPARE(Motion::layout().spring, (Spring{0.35, 1.0, 0}));
    QCOMPARE(Motion::layout().spring.dampingFraction, 1.0);
    QCOMPARE(Motion::select().spring.blendDuration, 0.0);
    QCOMPARE(Motion::layout().spring.blendDuration, 0.0);
    QCOMPARE(&Motion::select(), &Motion::select());
    for (const Animation *a : {&Motion::select(), &Motion::layout()}) {
        // valueAt() takes progress from 0 to 1, not a time. The tolerance of QCOMPARE for doubles
        // scales with the smaller operand, so against 0.0 there is none and the start has to be
        // exactly zero.
        QCOMPARE(a->valueAt(0), 0.0);
        QCOMPARE(a->valueAt(1), 1.0);
        // Springs settle within a fraction of a second.
        QVERIFY(a->durationMs() > 150 && a->durationMs() < 800);
        QVERIFY(std::abs(a->valueAt(0.9) - 1) < 0.01);
    }
    // The critically damped layout spring never overshoots; the snappy one does, a little.
    double maxLayout = 0, maxSelect = 0;
    // The peak lies somewhere between the ends, so 101 evenly spaced points are sampled and the
    // largest value kept. The 1e-9 below forgives rounding in the layout spring and nothing more.
    for (int i = 0; i <= 100; ++i) {
        maxLayout = std::max(maxLayout, Motion::layout().valueAt(i / 100.0));
        maxSelect = std::max(maxSelect, Motion::select().valueAt(i / 100.0));
    }
    QVERIFY(maxLayout <= 1.0 + 1e-9);
    QVERIFY(maxSelect > 1.0 && maxSelect < 1.02);
}

void TokensTest::easesAreCubicBeziers()
{
    QCOMPARE(Motion::reducedCrossfade().durationMs(), 150);
    QCOMPARE(Motion::bloomRise().durationMs(), 300);
    QCOMPARE(Motion::bloomSettle().durationMs(), 600);
    QCOMPARE(Motion::bloomRise().kind, Animation::Kind::easeOut);
    QCOMPARE(Motion::bloomSettle().kind, Animation::Kind::easeInOut);
    const QEasingCurve inOut = Motion::easeInOutCurve();
    // The curve is tested by its shape, not its control points: symmetric around the middle,
    // behind a linear course at 0.2 and ahead of it at 0.8. The ease-out curve below is already
    // ahead at 0.2.
    QVERIFY(std::abs(inOut.valueForProgress(0.5) - 0.5) < 1e-3);
    QVERIFY(inOut.valueForProgress(0.2) < 0.2);
    QVERIFY(inOut.valueForProgress(0.8) > 0.8);
    const QEasingCurve out = Motion::easeOutCurve();
    QVERIFY(out.valueForProgress(0.2) > 0.2);
    QVERIFY(std::abs(out.valueForProgress(1.0) - 1) < 1e-9);
}

void TokensTest::motionNumbersHaveTheirPrecision()
{
    // These checks fail the build rather than the run. remove_cvref_t strips the const of the
    // constants, which decltype would otherwise report and is_same_v would treat as a different
    // type.
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(Motion::beamFrameRate)>, float>);
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(Motion::pulsePeriod)>, double>);
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(Motion::beamSpeed)>, double>);
    QCOMPARE(Motion::beamFrameRate, 60.0f);
    QCOMPARE(Motion::pulsePeriod, 1.2);
    QCOMPARE(Motion::glowPeak, 0.9);
    QCOMPARE(Motion::glowRest, 0.45);
}

// Working and idle take the label colours, which are translucent black or white, hence the alpha
// values. The other three are given as 0xRRGGBB, from which QColor makes an opaque colour; they
// repeat the orange, green and red rows of the system colour table, so a change there has to be
// made here too.
void TokensTest::statusWordsAndColours_data()
{
    QTest::addColumn<Status>("status");
    QTest::addColumn<IdeaStatus>("idea");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("colorName");
    QTest::addColumn<QColor>("light");
    QTest::addColumn<QColor>("dark");
    QTest::newRow("working") << Status::working << IdeaStatus::working << "working" << "Working" << "secondaryLabel"
                             << QColor(0, 0, 0, 128) << QColor(255, 255, 255, 140);
    QTest::newRow("needsYou") << Status::needsYou << IdeaStatus::needsYou << "needsYou" << "Needs you" << "orange"
                              << QColor(0xFF9500) << QColor(0xFF9F0A);
    QTest::newRow("done") << Status::done << IdeaStatus::done << "done" << "Done" << "green" << QColor(0x34C759)
                          << QColor(0x30D158);
    QTest::newRow("failed") << Status::failed << IdeaStatus::failed << "failed" << "Failed" << "red"
                            << QColor(0xFF3B30) << QColor(0xFF453A);
    QTest::newRow("idle") << Status::idle << IdeaStatus::idle << "idle" << "Idle" << "tertiaryLabel"
                          << QColor(0, 0, 0, 66) << QColor(255, 255, 255, 64);
}

void TokensTest::statusWordsAndColours()
{
    QFETCH(Status, status);
    QFETCH(IdeaStatus, idea);
    QFETCH(QString, raw);
    QFETCH(QString, word);
    QFETCH(QString, colorName);
    QFETCH(QColor, light);
    QFETCH(QColor, dark);
    QCOMPARE(rawValue(status), raw);
    // Status and IdeaStatus share their raw strings, and toStatus() has to map to the case with
    // the same one. A case renamed in just one of the enums fails here.
    QCOMPARE(rawValue(idea), raw);
    QCOMPARE(toStatus(idea), status);
    // The local variables made by QFETCH hide the functions of the same name, so word() and
    // colorName() need the namespace in front.
    QCOMPARE(lindric::word(status), word);
    QCOMPARE(lindric::colorName(status), colorName);
    // The first field of Look selects dark, and {} leaves the accent unset. Comparing rgba()
    // leaves out the colour model stored in a QColor, which its operator== would take into
    // account.
    QCOMPARE(color(status, Look{false, {}, false}).rgba(), light.rgba());
    QCOMPARE(color(status, Look{true, {}, false}).rgba(), dark.rgba());
}

void TokensTest::statusFromRawValueOnly()
{
    // Only the raw spelling converts. The displayed word "Needs you" gives nullopt, so text meant
    // for the screen cannot stand in for the stored value.
    QCOMPARE(fromRaw<Status>(u"needsYou"), std::optional(Status::needsYou));
    QCOMPARE(fromRaw<Status>(u"Needs you"), std::nullopt);
    QCOMPARE(fromRaw<Status>(u""), std::nullopt);
    // A status added to allCases() fails here, a reminder that the table above needs a row for it
    // as well.
    QCOMPARE(allCases<Status>().size(), size_t(5));
    QCOMPARE(allCases<Status>().front(), Status::working);
    QCOMPARE(allCases<Status>().back(), Status::idle);
}

// The hues repeat after eight projects, so the count is taken modulo 8: 13 gives 5, which is cyan.
void TokensTest::projectHueForNewProject_data()
{
    QTest::addColumn<int>("existing");
    QTest::addColumn<ProjectHue>("hue");
    QTest::newRow("0") << 0 << ProjectHue::blue;
    QTest::newRow("1") << 1 << ProjectHue::indigo;
    QTest::newRow("7") << 7 << ProjectHue::brown;
    QTest::newRow("8 repeats") << 8 << ProjectHue::blue;
    QTest::newRow("13") << 13 << ProjectHue::cyan;
    // In C++ -1 % 8 is -1, which would index before the first hue, so negative counts have to wrap
    // upwards: -1 becomes 7, brown. The smallest int is a multiple of 8 and gives blue; negating
    // it to get a positive number would overflow. The largest int leaves 7.
    QTest::newRow("-1") << -1 << ProjectHue::brown;
    QTest::newRow("int min") << std::numeric_limits<int>::min() << ProjectHue::blue;
    QTest::newRow("int max") << std::numeric_limits<int>::max() << ProjectHue::brown;
}

void TokensTest::projectHueForNewProject()
{
    QFETCH(int, existing);
    QFETCH(ProjectHue, hue);
    QCOMPARE(ProjectHues::forNewProject(existing), hue);
}

// Decoding is strict and showing is forgiving. A value that differs in case, names a colour
// outside the hues (red exists as a SystemColor) or is no string at all does not decode, yet still
// has blue to show.
void TokensTest::storedHueOutsideTheEightShowsBlue_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<ProjectHue>("shown");
    QTest::newRow("mint") << QJsonValue("mint") << true << ProjectHue::mint;
    QTest::newRow("brown") << QJsonValue("brown") << true << ProjectHue::brown;
    QTest::newRow("capitalised") << QJsonValue("Mint") << false << ProjectHue::blue;
    QTest::newRow("empty") << QJsonValue("") << false << ProjectHue::blue;
    QTest::newRow("other colour") << QJsonValue("red") << false << ProjectHue::blue;
    QTest::newRow("number") << QJsonValue(3) << false << ProjectHue::blue;
    QTest::newRow("array") << QJsonValue(QJsonArray{"mint"}) << false << ProjectHue::blue;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << ProjectHue::blue;
}

void TokensTest::storedHueOutsideTheEightShowsBlue()
{
    QFETCH(QJsonValue, stored);
    QFETCH(bool, decodes);
    QFETCH(ProjectHue, shown);
    const auto decoded = ProjectHues::decode(stored);
    QCOMPARE(decoded.has_value(), decodes);
    if (decoded) {
        QCOMPARE(*decoded, shown);
        // What decodes must encode to the same JSON value, so loading and saving a project leaves
        // its hue unchanged.
        QCOMPARE(ProjectHues::encode(*decoded), stored);
    }
    // For a number, an array or null, toString() returns a null QString, so those rows test the
    // fallback with no text at all.
    QCOMPARE(ProjectHues::shown(stored.toString()), shown);
}

// The caption describes the font in words, and the row holds the same facts as numbers and flags.
// A style changed in one place and not the other therefore fails, for example "22 bold" against
// pixel size 22 and QFont::Bold.
void TokensTest::textStyleCaptions_data()
{
    QTest::addColumn<TextStyle>("style");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("secondary");
    QTest::addColumn<bool>("fixedPitch");
    QTest::newRow("display") << TextStyle::display << "display" << "26 semibold expanded" << 26 << int(QFont::DemiBold) << false << false;
    QTest::newRow("title") << TextStyle::title << "title" << "22 bold" << 22 << int(QFont::Bold) << false << false;
    QTest::newRow("heading") << TextStyle::heading << "heading" << "15 semibold" << 15 << int(QFont::DemiBold) << false << false;
    QTest::newRow("body") << TextStyle::body << "body" << "13 regular" << 13 << int(QFont::Normal) << false << false;
    QTest::newRow("bodyStrong") << TextStyle::bodyStrong << "bodyStrong" << "13 semibold" << 13 << int(QFont::DemiBold) << false << false;
    QTest::newRow("detail") << TextStyle::detail << "detail" << "12 regular, secondary" << 12 << int(QFont::Normal) << true << false;
    QTest::newRow("label") << TextStyle::label << "label" << "11 semibold, secondary" << 11 << int(QFont::DemiBold) << true << false;
    QTest::newRow("mono") << TextStyle::mono << "mono" << "12 monospaced" << 12 << int(QFont::Normal) << false << true;
}

void TokensTest::textStyleCaptions()
{
    QFETCH(TextStyle, style);
    QFETCH(QString, id);
    QFETCH(QString, caption);
    QFETCH(int, pixelSize);
    QFETCH(int, weight);
    QFETCH(bool, secondary);
    QFETCH(bool, fixedPitch);
    QCOMPARE(rawValue(style), id);
    QCOMPARE(fromRaw<TextStyle>(id), std::optional(style));
    QCOMPARE(TextStyles::caption(style), caption);
    QCOMPARE(TextStyles::isSecondary(style), secondary);
    const QFont font = TextStyles::font(style);
    QCOMPARE(font.pixelSize(), pixelSize);
    QCOMPARE(int(font.weight()), weight);
    // The family of the fixed font depends on the system, so it is compared with what
    // QFontDatabase reports instead of a literal name.
    if (fixedPitch)
        QCOMPARE(font.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // Display is the one style whose caption says expanded, so its stretch has to exceed
    // QFont::Unstretched, which is 100.
    if (style == TextStyle::display)
        QVERIFY(font.stretch() > QFont::Unstretched);
}

// Fixes the look to light first, so the colours do not depend on the desktop the test runs on.
void TokensTest::textStyleDimsOnlySecondaryStylesAndFollowsAppearance()
{
    Theme::shared().setOverride(Look{false, {}, false});
    QLabel plain, dim;
    // Taken before textStyle() runs, so the later comparisons show that body leaves the text
    // colour alone, both when it is applied and after the change to dark.
    const QColor before = plain.palette().color(QPalette::WindowText);
    textStyle(&plain, TextStyle::body);
    textStyle(&dim, TextStyle::detail);
    QCOMPARE(plain.palette().color(QPalette::WindowText), before);
    QCOMPARE(dim.palette().color(QPalette::WindowText), Theme::shared().color(SemanticColor::secondaryLabel));
    QCOMPARE(dim.font().pixelSize(), 12);
    // No event loop runs between this call and the checks, so a styled label has to take its new
    // colour while setOverride() is still executing.
    Theme::shared().setOverride(Look{true, {}, false});
    QCOMPARE(dim.palette().color(QPalette::WindowText), Palette::semantic(SemanticColor::secondaryLabel, Look{true, {}, false}));
    QCOMPARE(plain.palette().color(QPalette::WindowText), before);
    Theme::shared().setOverride(std::nullopt);
}

// The literals are 0xAARRGGBB with FF for alpha, as the test compares rgba(), which includes the
// alpha channel.
void TokensTest::systemColoursHaveLightAndDarkValues_data()
{
    QTest::addColumn<SystemColor>("color");
    QTest::addColumn<QRgb>("light");
    QTest::addColumn<QRgb>("dark");
    QTest::newRow("red") << SystemColor::red << QRgb(0xFFFF3B30) << QRgb(0xFFFF453A);
    QTest::newRow("orange") << SystemColor::orange << QRgb(0xFFFF9500) << QRgb(0xFFFF9F0A);
    QTest::newRow("green") << SystemColor::green << QRgb(0xFF34C759) << QRgb(0xFF30D158);
    QTest::newRow("blue") << SystemColor::blue << QRgb(0xFF007AFF) << QRgb(0xFF0A84FF);
    QTest::newRow("indigo") << SystemColor::indigo << QRgb(0xFF5856D6) << QRgb(0xFF5E5CE6);
    QTest::newRow("purple") << SystemColor::purple << QRgb(0xFFAF52DE) << QRgb(0xFFBF5AF2);
    QTest::newRow("pink") << SystemColor::pink << QRgb(0xFFFF2D55) << QRgb(0xFFFF375F);
    QTest::newRow("teal") << SystemColor::teal << QRgb(0xFF30B0C7) << QRgb(0xFF40C8E0);
    QTest::newRow("cyan") << SystemColor::cyan << QRgb(0xFF32ADE6) << QRgb(0xFF64D2FF);
    QTest::newRow("mint") << SystemColor::mint << QRgb(0xFF00C7BE) << QRgb(0xFF63E6E2);
    QTest::newRow("brown") << SystemColor::brown << QRgb(0xFFA2845E) << QRgb(0xFFAC8E68);
}

void TokensTest::systemColoursHaveLightAndDarkValues()
{
    QFETCH(SystemColor, color);
    QFETCH(QRgb, light);
    QFETCH(QRgb, dark);
    QCOMPARE(Palette::system(color, false).rgba(), light);
    QCOMPARE(Palette::system(color, true).rgba(), dark);
}

void TokensTest::perceptualMixKeepsEndsAndPaletteFollowsLook()
{
    const QColor a(0xECECEC), b(0x007AFF);
    QCOMPARE(Palette::mixPerceptual(a, b, 0).rgb(), a.rgb());
    QCOMPARE(Palette::mixPerceptual(a, b, 1).rgb(), b.rgb());
    // The grey end has equal red and blue, the other end has no red and full blue, so a mix
    // between them has to be bluer than it is red. The exact midpoint is left open.
    const QColor mid = Palette::mixPerceptual(a, b, 0.5);
    QVERIFY(mid.blue() > mid.red());

    const QPalette light = Palette::qpalette(Look{false, {}, false});
    // The light look has no accent and gets the default 0x007AFF as its highlight. The dark look
    // brings its own, which has to arrive unchanged and not as the dark variant of pink, 0xFF375F.
    const QPalette dark = Palette::qpalette(Look{true, QColor(0xFF2D55), false});
    QCOMPARE(light.color(QPalette::Window).rgb(), QColor(0xECECEC).rgb());
    QCOMPARE(dark.color(QPalette::Base).rgb(), QColor(0x1E1E1E).rgb());
    QCOMPARE(light.color(QPalette::Highlight).rgb(), QColor(0x007AFF).rgb());
    QCOMPARE(dark.color(QPalette::Highlight).rgb(), QColor(0xFF2D55).rgb());
    // Lightness runs from 0 to 255. The bounds ask for near-white text on dark and near-black text
    // on light without fixing the exact colours.
    QVERIFY(dark.color(QPalette::WindowText).lightness() > 200);
    QVERIFY(light.color(QPalette::WindowText).lightness() < 60);
}

// Changes go in through Appearance::applySetting() as the desktop's settings would, and are read
// back from Theme. The checks follow without an event loop, so the path from setting to
// Theme::changed has to be direct.
void TokensTest::themeFollowsTheDesktopAppearance()
{
    Theme &theme = Theme::shared();
    Appearance &desktop = Appearance::shared();
    const QString ns = QStringLiteral("org.freedesktop.appearance");
    theme.setOverride(std::nullopt);
    QSignalSpy changes(&theme, &Theme::changed);
    desktop.applySetting(ns, QStringLiteral("color-scheme"), QVariant::fromValue(1u));
    QVERIFY(theme.isDark());
    desktop.applySetting(ns, QStringLiteral("accent-color"), QColor(0xFF2D55));
    QCOMPARE(Palette::accent(theme.look()).rgb(), QColor(0xFF2D55).rgb());
    desktop.applySetting(ns, QStringLiteral("reduced-motion"), QVariant::fromValue(1u));
    QVERIFY(theme.reduceMotion());
    // One signal for each of the three settings. The count relies on each call changing something,
    // so the desktop has to start out light, without this accent and with motion allowed.
    QCOMPARE(changes.count(), 3);
    // An override masks the desktop until it is lifted.
    theme.setOverride(Look{false, {}, false});
    // Cleared after the override is set, so that a signal caused by setOverride() itself is not
    // counted.
    changes.clear();
    desktop.applySetting(ns, QStringLiteral("color-scheme"), QVariant::fromValue(2u));
    QCOMPARE(changes.count(), 0);
    QVERIFY(!theme.isDark());
    theme.setOverride(std::nullopt);
    // The desktop went to light while it was masked, and that change has to show now. Reduced
    // motion, set before the override, must have survived it as well.
    QVERIFY(!theme.isDark());
    QVERIFY(theme.reduceMotion());
    // Appearance::shared() outlives this test, so motion and accent are put back; an invalid
    // QColor means that no accent is set.
    desktop.applySetting(ns, QStringLiteral("reduced-motion"), QVariant::fromValue(0u));
    desktop.applySetting(ns, QStringLiteral("accent-color"), QColor());
}

// The channels are weighted by how bright they look: full green counts as light and full blue as
// dark, although a plain average would be 85 for both.
void TokensTest::isDarkByLuminance_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("dark");
    QTest::newRow("black") << QColor(Qt::black) << true;
    QTest::newRow("white") << QColor(Qt::white) << false;
    QTest::newRow("midnight terminal") << QColor(0x1E1E2E) << true;
    QTest::newRow("pure green is light") << QColor(0, 255, 0) << false;
    QTest::newRow("pure blue is dark") << QColor(0, 0, 255) << true;
    // The limit lies between 127 and 128 of the stored channel values, the middle of 0 to 255.
    // Converted to linear light, a grey of 128 would be about 0.22 and fall on the dark side.
    QTest::newRow("grey just below half") << QColor(127, 127, 127) << true;
    QTest::newRow("grey just above half") << QColor(128, 128, 128) << false;
    QTest::newRow("invalid counts as dark") << QColor() << true;
}

void TokensTest::isDarkByLuminance()
{
    QFETCH(QColor, color);
    QFETCH(bool, dark);
    QCOMPARE(isDark(color), dark);
}

// Marks work down the chain window, header, inner, label. Theme::look() of a widget takes the
// closest mark at or above it and falls back to the shared look when there is none.
void TokensTest::schemeOfTheNearestMarkedAncestorWins()
{
    Theme::shared().setOverride(Look{false, {}, false});
    QWidget window;
    // The children are allocated with a parent, so the window on the stack deletes them when the
    // test returns.
    auto *header = new QWidget(&window);
    auto *inner = new QWidget(header);
    auto *label = new QLabel(QStringLiteral("secondary"), inner);
    // Styled before any mark is set, so the palette checks below show that setScheme() recolours
    // text that already has its style.
    textStyle(label, TextStyle::detail);
    const QColor lightSecondary = label->palette().color(QPalette::WindowText);

    QVERIFY(!Theme::look(inner).dark);
    Theme::setScheme(header, Theme::Scheme::dark);
    QVERIFY(Theme::look(inner).dark);
    QVERIFY(Theme::look(header).dark);
    // A mark applies to its widget and what lies inside, not to the parent.
    QVERIFY(!Theme::look(&window).dark);
    // Secondary text inside the marked part takes the dark scheme's colour.
    QCOMPARE(label->palette().color(QPalette::WindowText),
             Palette::semantic(SemanticColor::secondaryLabel, Look{true, {}, false}));
    // A nearer mark wins over a farther one.
    Theme::setScheme(inner, Theme::Scheme::light);
    QVERIFY(!Theme::look(label).dark);
    // Lifting the marks returns to the desktop's look.
    Theme::setScheme(inner, std::nullopt);
    Theme::setScheme(header, std::nullopt);
    QVERIFY(!Theme::look(label).dark);
    QCOMPARE(label->palette().color(QPalette::WindowText), lightSecondary);
    Theme::shared().setOverride(std::nullopt);
}

// The generated main() creates the application object that the widgets need. The moc file has to
// be included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TokensTest)
#include "tst_tokens.moc"
