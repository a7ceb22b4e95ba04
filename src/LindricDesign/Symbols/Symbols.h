#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace lindric {

// The interface's symbols by name ("pin.fill", "mic", "globe" ...), drawn from
// the icon files of the symbol table, tinted and cached.
namespace Symbols {

// Whether the table has the symbol.
bool exists(const QString &name);
// Every symbol name of the table, sorted.
QStringList allNames();
// The resource path of a symbol's SVG, or an empty string when it has none.
QString resourcePath(const QString &name);

// The symbol tinted in color, side × side device-independent pixels at the
// device pixel ratio dpr. Cached by name, colour, size and ratio; a null
// pixmap for an unknown name.
QPixmap pixmap(const QString &name, const QColor &color, double side, double dpr);
// Draws the symbol centred in rect at the painter's device pixel ratio, sized
// as text of the given pixel size would be (a 14 px symbol fills a 16 px square).
void paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color,
           double fontPixelSize);
// The side of the square a symbol occupies when set at a font pixel size.
double sideForFontSize(double fontPixelSize);
// An icon that draws the symbol tinted in color at whatever size it is asked for.
QIcon icon(const QString &name, const QColor &color);

// How many tinted pixmaps were rendered (not served from the cache); for tests.
int renderCount();

} // namespace Symbols

} // namespace lindric
