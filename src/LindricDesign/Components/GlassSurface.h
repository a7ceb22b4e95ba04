#pragma once

#include "LindricDesign/Tokens/Palette.h"

#include <QPainterPath>

class QPainter;

namespace lindric {

// The translucent materials of chrome and media: a frosted fill with a soft
// top highlight and a hairline rim, painted in any shape.
namespace GlassSurface {

enum class Kind {
    regular, // chrome: frosted, clearly lighter or darker than what lies below
    clear,   // over media: barely tinted, what lies below shows through
};

void paint(QPainter &painter, const QPainterPath &shape, Kind kind, const Look &look);
// A capsule of glass filling rect, drawn from a cache keyed by size, kind, look and pixel ratio.
void paintCapsule(QPainter &painter, const QRectF &rect, Kind kind, const Look &look);

} // namespace GlassSurface

} // namespace lindric
