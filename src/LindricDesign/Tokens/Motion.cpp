/*
 * Evaluates damped springs in closed form and packages them, along with Bézier easings, as shared
 * Animation objects. A spring has no natural end, so its settling time becomes the duration and
 * the curve maps progress 0...1 onto that time. Each animation is built on first use and then
 * returned by reference.
 */
#include "LindricDesign/Tokens/Motion.h"

#include <QPointF>

#include <cmath>
#include <numbers>

namespace lindric {

double Spring::value(double t) const
{
    if (t <= 0)
        return 0;
    const double w0 = 2 * std::numbers::pi / response;
    const double z = dampingFraction;
    // Underdamped: it oscillates at the lowered frequency wd and may overshoot 1. selectSpring,
    // with damping 0.85, takes this branch.
    if (z < 1) {
        const double wd = w0 * std::sqrt(1 - z * z);
        const double e = std::exp(-z * w0 * t);
        return 1 - e * (std::cos(wd * t) + (z * w0 / wd) * std::sin(wd * t));
    }
    // Critical damping needs its own formula, since wd above and r1 - r2 below would both be 0 and
    // be divided by.
    if (z == 1)
        return 1 - (1 + w0 * t) * std::exp(-w0 * t);
    const double s = std::sqrt(z * z - 1);
    const double r1 = -w0 * (z - s);
    const double r2 = -w0 * (z + s);
    // x(t) = 1 + A e^{r1 t} + B e^{r2 t} with x(0) = 0, x'(0) = 0.
    const double a = r2 / (r1 - r2);
    const double b = -r1 / (r1 - r2);
    return 1 + a * std::exp(r1 * t) + b * std::exp(r2 * t);
}

double Spring::settlingTime() const
{
    // Walk back from a generous bound to the last moment outside the band.
    const double step = 0.001;
    // For a response of 0.22 this scans 4.4 s in 1 ms steps. The whole range is walked because an
    // oscillating spring can enter the band and leave it again.
    const double bound = 20 * response;
    double last = 0;
    for (double t = 0; t <= bound; t += step)
        if (std::abs(value(t) - 1) > 0.001)
            last = t;
    return last + step;
}

namespace {

// QEasingCurve takes a plain function pointer that cannot carry state, so the spring is a template
// argument and each one gets its own function and its own cached settling time.
template <const Spring &S>
qreal springCurve(qreal progress)
{
    // Lands exactly on 1 instead of the up to 0.1% residue left at the settling time.
    if (progress >= 1)
        return 1;
    static const double settle = S.settlingTime();
    return S.value(progress * settle);
}

Animation makeSpring(const Spring &s, QEasingCurve::EasingFunction f)
{
    QEasingCurve curve;
    curve.setCustomType(f);
    const auto ms = std::chrono::milliseconds(std::lround(s.settlingTime() * 1000));
    return Animation{Animation::Kind::spring, curve, ms, s};
}

QEasingCurve bezier(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

} // namespace

QEasingCurve Motion::easeInOutCurve() { return bezier(0.42, 0, 0.58, 1); }
QEasingCurve Motion::easeOutCurve() { return bezier(0, 0, 0.58, 1); }

const Animation &Motion::select()
{
    static const Animation a = makeSpring(selectSpring, &springCurve<selectSpring>);
    return a;
}

const Animation &Motion::layout()
{
    static const Animation a = makeSpring(layoutSpring, &springCurve<layoutSpring>);
    return a;
}

const Animation &Motion::reducedCrossfade()
{
    static const Animation a{Animation::Kind::easeInOut, easeInOutCurve(), std::chrono::milliseconds(150)};
    return a;
}

const Animation &Motion::bloomRise()
{
    static const Animation a{Animation::Kind::easeOut, easeOutCurve(), std::chrono::milliseconds(300)};
    return a;
}

const Animation &Motion::bloomSettle()
{
    static const Animation a{Animation::Kind::easeInOut, easeInOutCurve(), std::chrono::milliseconds(600)};
    return a;
}

} // namespace lindric
