/*
 * Paints a project's symbol in its hue, either as a widget or through the static paint, which lets
 * other code draw the same glyph with its own painter and look. The widget's paintEvent goes
 * through that function too.
 */
#include "LindricDesign/Components/ProjectGlyph.h"

#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QPainter>

#include <cmath>

namespace lindric {

ProjectGlyph::ProjectGlyph(GlyphKind kind, ProjectHue hue, double size, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_hue(hue), m_size(size)
{
    // The widget is rounded up to whole pixels, so 13.5 gives 14, while m_size keeps 13.5 for
    // painting.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    // Mouse events pass to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void ProjectGlyph::setKind(GlyphKind kind)
{
    if (kind != m_kind) {
        m_kind = kind;
        update();
    }
}

void ProjectGlyph::setHue(ProjectHue hue)
{
    if (hue != m_hue) {
        m_hue = hue;
        update();
    }
}

QSize ProjectGlyph::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void ProjectGlyph::paint(QPainter &painter, const QRectF &rect, GlyphKind kind, ProjectHue hue, double size,
                         const Look &look)
{
    // Centred in rect: 13.5 in a 14 px widget starts at 7 - 6.75 = 0.25.
    const QRectF frame(rect.center().x() - size / 2, rect.center().y() - size / 2, size, size);
    Symbols::paint(painter, frame, symbol(kind), color(hue, look), symbolFontSize(size));
}

void ProjectGlyph::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QRectF(rect()), m_kind, m_hue, m_size, Theme::look(this));
}

} // namespace lindric
