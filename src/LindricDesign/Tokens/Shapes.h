#pragma once

#include <QPainterPath>
#include <QRectF>

namespace lindric {

// A rounded rectangle with continuous (squircle) corners of one corner size.
class RoundedShape {
public:
    constexpr explicit RoundedShape(double cornerRadius) : m_radius(cornerRadius) {}

    double cornerRadius() const { return m_radius; }

    // The shape filling rect.
    QPainterPath path(const QRectF &rect) const;
    // The centre line of a border of the given width drawn inside rect: the
    // shape inset by half the width, with the corner radius less half the width.
    QPainterPath borderPath(const QRectF &rect, double lineWidth) const;

    bool operator==(const RoundedShape &) const = default;

private:
    double m_radius;
};

namespace Shapes {
// Cards and panels: 16 continuous corners.
const RoundedShape &card();
// Small controls such as key caps: 6 continuous corners.
const RoundedShape &small();

// A continuous rounded rectangle of corner radius r in rect. The corner
// curvature eases in over about 1.53 r along each edge, as a squircle does;
// r is reduced when the rect is too small for it.
QPainterPath continuousRect(const QRectF &rect, double r);
// A capsule: a rounded rectangle whose shorter side ends in half circles.
QPainterPath capsule(const QRectF &rect);
// The centre line of a border of width lineWidth drawn inside the capsule of rect.
QPainterPath capsuleBorder(const QRectF &rect, double lineWidth);
} // namespace Shapes

} // namespace lindric
