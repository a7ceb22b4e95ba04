#include "LindricDesign/Tokens/Shapes.h"

#include "LindricDesign/Tokens/Spacing.h"

#include <algorithm>
#include <array>

namespace lindric {

namespace {

// One corner of a continuous rounded rectangle, for a corner at the origin
// whose incoming edge runs along -u and whose outgoing edge runs along +v,
// in units of the corner radius. The curve starts 1.52866 r before the corner
// and ends 1.52866 r after it.
struct CornerPoint {
    double u;
    double v;
};
constexpr double kExtent = 1.52866483;
constexpr std::array<CornerPoint, 11> kCorner{{
    {-1.52866483, 0},                                               // start (line end)
    {-1.08849323, 0}, {-0.86840689, 0}, {-0.66993427, 0.06549600},  // cubic
    {-0.63149399, 0.07491100},                                      // line
    {-0.37282392, 0.16905899}, {-0.16906013, 0.37282401}, {-0.07491100, 0.63149399}, // cubic
    {-0.06549600, 0.66993427},                                      // line
    {0, 0.86840701}, {0, 1.08849299},                               // cubic control points
}};

} // namespace

QPainterPath Shapes::continuousRect(const QRectF &rect, double r)
{
    QPainterPath path;
    if (rect.width() <= 0 || rect.height() <= 0)
        return path;
    r = std::clamp(r, 0.0, std::min(rect.width(), rect.height()) / 2.0 / kExtent);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Corner frames: the corner point, the direction of the incoming edge (u) and
    // of the outgoing edge (v), walking clockwise in y-down coordinates from the top-left.
    struct Frame {
        QPointF corner;
        QPointF u; // unit vector: positive u points past the corner along the incoming edge
        QPointF v; // unit vector along the outgoing edge
    };
    const std::array<Frame, 4> frames{{
        {rect.topRight(), {1, 0}, {0, 1}},
        {rect.bottomRight(), {0, 1}, {-1, 0}},
        {rect.bottomLeft(), {-1, 0}, {0, -1}},
        {rect.topLeft(), {0, -1}, {1, 0}},
    }};
    auto at = [r](const Frame &f, CornerPoint p) { return f.corner + f.u * (p.u * r) + f.v * (p.v * r); };
    // Start at the top edge just after the top-left corner's curve.
    path.moveTo(rect.left() + kExtent * r, rect.top());
    for (const Frame &f : frames) {
        path.lineTo(at(f, kCorner[0]));
        path.cubicTo(at(f, kCorner[1]), at(f, kCorner[2]), at(f, kCorner[3]));
        path.lineTo(at(f, kCorner[4]));
        path.cubicTo(at(f, kCorner[5]), at(f, kCorner[6]), at(f, kCorner[7]));
        path.lineTo(at(f, kCorner[8]));
        path.cubicTo(at(f, kCorner[9]), at(f, kCorner[10]), at(f, {0, kExtent}));
    }
    path.closeSubpath();
    return path;
}

QPainterPath Shapes::capsule(const QRectF &rect)
{
    QPainterPath path;
    if (rect.width() <= 0 || rect.height() <= 0)
        return path;
    const double r = std::min(rect.width(), rect.height()) / 2.0;
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath Shapes::capsuleBorder(const QRectF &rect, double lineWidth)
{
    const double i = lineWidth / 2.0;
    return capsule(rect.adjusted(i, i, -i, -i));
}

QPainterPath RoundedShape::path(const QRectF &rect) const
{
    return Shapes::continuousRect(rect, m_radius);
}

QPainterPath RoundedShape::borderPath(const QRectF &rect, double lineWidth) const
{
    const double i = lineWidth / 2.0;
    return Shapes::continuousRect(rect.adjusted(i, i, -i, -i), m_radius - i);
}

const RoundedShape &Shapes::card()
{
    static const RoundedShape shape(Radius::card);
    return shape;
}

const RoundedShape &Shapes::small()
{
    static const RoundedShape shape(Radius::small);
    return shape;
}

} // namespace lindric
