/*
 * Resolves semantic and system colours for a Look, mixes colours in OKLab and builds a QPalette
 * from the results. Semantic text and separator colours are translucent; qpalette flattens them
 * onto the background each role is drawn on. Everything is computed from the arguments on each
 * call, so a changed look needs a new palette.
 */
#include "LindricDesign/Tokens/Palette.h"

#include <algorithm>
#include <cmath>

namespace lindric {

namespace {

// Decodes an sRGB channel to linear light, which the OKLab matrices expect; toGamma is the
// inverse.
double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double toGamma(double c)
{
    // Mixed colours can fall slightly outside the sRGB range, so the channel is clamped before
    // encoding.
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

struct Lab {
    double l, a, b;
};

// Goes from linear RGB to cone-like responses, takes cube roots, then rotates into lightness l and
// the two colour axes a and b. Alpha is not part of Lab and has to be carried separately.
Lab toOklab(const QColor &c)
{
    const double r = toLinear(c.redF()), g = toLinear(c.greenF()), b = toLinear(c.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Undoes toOklab step by step: inverse rotation, cubes in place of cube roots, inverse matrix. The
// two sets of coefficients belong together and must change together.
QColor fromOklab(Lab lab, double alpha)
{
    const double l = std::pow(lab.l + 0.3963377774 * lab.a + 0.2158037573 * lab.b, 3);
    const double m = std::pow(lab.l - 0.1055613458 * lab.a - 0.0638541728 * lab.b, 3);
    const double s = std::pow(lab.l - 0.0894841775 * lab.a - 1.2914855480 * lab.b, 3);
    const double r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    const double b = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
    return QColor::fromRgbF(float(toGamma(r)), float(toGamma(g)), float(toGamma(b)), float(alpha));
}

QColor withAlpha(QRgb rgb, double alpha)
{
    // fromRgb ignores the top byte, so plain 0xRRGGBB constants work and the opacity comes from
    // alpha alone.
    QColor c = QColor::fromRgb(rgb);
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

QColor Palette::system(SystemColor color, bool dark)
{
    const SystemColorPair p = systemColorPair(color);
    return QColor::fromRgba(dark ? p.dark : p.light);
}

QColor Palette::accent(const Look &look)
{
    return look.accent.isValid() ? look.accent : system(SystemColor::blue, look.dark);
}

QColor Palette::semantic(SemanticColor color, const Look &look)
{
    const bool d = look.dark;
    switch (color) {
    case SemanticColor::label: return d ? withAlpha(0xFFFFFF, 0.85) : withAlpha(0x000000, 0.85);
    case SemanticColor::secondaryLabel: return d ? withAlpha(0xFFFFFF, 0.55) : withAlpha(0x000000, 0.5);
    case SemanticColor::tertiaryLabel: return d ? withAlpha(0xFFFFFF, 0.25) : withAlpha(0x000000, 0.26);
    case SemanticColor::separator: return d ? withAlpha(0xFFFFFF, 0.1) : withAlpha(0x000000, 0.1);
    case SemanticColor::windowBackground: return QColor::fromRgb(d ? 0x323232 : 0xECECEC);
    case SemanticColor::textBackground: return QColor::fromRgb(d ? 0x1E1E1E : 0xFFFFFF);
    case SemanticColor::controlBackground: return QColor::fromRgb(d ? 0x1E1E1E : 0xFFFFFF);
    case SemanticColor::accent: return accent(look);
    }
    // Reached only by a value outside the enum. With no default label, the compiler can warn when
    // a new SemanticColor lacks a case.
    return Qt::black;
}

QColor Palette::mixPerceptual(const QColor &a, const QColor &b, double t)
{
    // A t outside 0...1 gives the nearer end colour rather than extrapolating.
    t = std::clamp(t, 0.0, 1.0);
    const Lab x = toOklab(a), y = toOklab(b);
    const Lab m{x.l + (y.l - x.l) * t, x.a + (y.a - x.a) * t, x.b + (y.b - x.b) * t};
    // Alpha is interpolated linearly beside the colour: from 1 to 0.6 at t = 0.25 gives 0.9.
    return fromOklab(m, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

namespace {
// A translucent colour flattened onto an opaque one, for roles that want opaque colours.
QColor over(const QColor &top, const QColor &base)
{
    // Source-over for an opaque base, whose own alpha is ignored. Black at 0.85 over 0xECECEC
    // leaves 15% of 236, about 35 per channel.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + base.redF() * (1 - a)),
                            float(top.greenF() * a + base.greenF() * (1 - a)),
                            float(top.blueF() * a + base.blueF() * (1 - a)));
}
} // namespace

QPalette Palette::qpalette(const Look &look)
{
    const QColor window = semantic(SemanticColor::windowBackground, look);
    const QColor base = semantic(SemanticColor::textBackground, look);
    const QColor label = semantic(SemanticColor::label, look);
    const QColor secondary = semantic(SemanticColor::secondaryLabel, look);
    const QColor tertiary = semantic(SemanticColor::tertiaryLabel, look);
    const QColor accentColor = accent(look);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Base, base);
    // In the light look this is black at 0.1 over white, a grey of about 90%.
    p.setColor(QPalette::AlternateBase, over(semantic(SemanticColor::separator, look), base));
    // Text roles are flattened onto their own backgrounds, window or base, so the same label
    // colour can give different opaque results.
    p.setColor(QPalette::WindowText, over(label, window));
    p.setColor(QPalette::Text, over(label, base));
    p.setColor(QPalette::ButtonText, over(label, window));
    p.setColor(QPalette::Button, look.dark ? QColor::fromRgb(0x505050) : QColor::fromRgb(0xFFFFFF));
    p.setColor(QPalette::PlaceholderText, over(tertiary, base));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, over(label, base));
    p.setColor(QPalette::Highlight, accentColor);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accentColor);
    p.setColor(QPalette::Mid, over(semantic(SemanticColor::separator, look), window));
    p.setColor(QPalette::Light, look.dark ? QColor::fromRgb(0x5A5A5A) : Qt::white);
    p.setColor(QPalette::Dark, over(secondary, window));
    // Must follow the calls above: setColor without a group writes all groups and would overwrite
    // these disabled colours.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, over(tertiary, role == QPalette::Text ? base : window));
    return p;
}

} // namespace lindric
