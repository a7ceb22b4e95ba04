/*
 * Draws and sizes a push button whose look depends on its style, size, symbol and mouse state. The
 * setters store a value, then call updateGeometry and update, because each can change both the
 * size and the picture. sizeHint and paintEvent work out the content width separately from the
 * same symbol side, text advance and 6 px gap, so a change to one has to be made in the other.
 */
#include "LindricDesign/Components/GlassButton.h"

#include "LindricDesign/Components/GlassSurface.h"
#include "LindricDesign/Symbols/Symbols.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace lindric {

GlassButton::GlassButton(const QString &text, Style style, QWidget *parent)
    : QAbstractButton(parent), m_style(style)
{
    setText(text);
    setFont(TextStyles::font(TextStyle::body));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Tab reaches the button but a click does not focus it, so clicking alone brings up no focus
    // ring.
    setFocusPolicy(Qt::TabFocus);
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void GlassButton::setStyle(Style style)
{
    m_style = style;
    updateGeometry();
    update();
}

void GlassButton::setControlSize(ControlSize size)
{
    m_size = size;
    updateGeometry();
    update();
}

void GlassButton::setSymbol(const QString &name)
{
    m_symbol = name;
    updateGeometry();
    update();
}

void GlassButton::setIconOnly(bool iconOnly)
{
    m_iconOnly = iconOnly;
    // The text is no longer drawn, so it becomes the accessible name. It has to be set before this
    // call to be picked up.
    if (iconOnly && !text().isEmpty())
        setAccessibleName(text());
    updateGeometry();
    update();
}

double GlassButton::height_() const
{
    if (m_style == Style::plain)
        return std::ceil(QFontMetricsF(font()).height());
    return m_size == ControlSize::large ? 32 : 24;
}

double GlassButton::padding() const
{
    if (m_style == Style::plain || m_style == Style::borderless)
        return 0;
    return m_size == ControlSize::large ? 16 : 10;
}

// A regular glass button with 40 px of text is 2 * 10 + 40 = 60 wide and 24 high; a 14 px symbol
// adds 14 + 6, giving 80. The gap counts only when symbol and text are both shown.
QSize GlassButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    double w = 2 * padding();
    const bool showsText = !m_iconOnly && !text().isEmpty();
    if (!m_symbol.isEmpty())
        w += Symbols::sideForFontSize(font().pixelSize()) + (showsText ? 6 : 0);
    if (showsText)
        w += fm.horizontalAdvance(text());
    return {int(std::ceil(w)), int(height_())};
}

bool GlassButton::hitButton(const QPoint &pos) const
{
    // The corners outside the capsule do not take clicks in the two glass styles. Adding half a
    // pixel tests the centre of the pixel, not its top left corner.
    if (m_style == Style::glass || m_style == Style::prominentGlass)
        return Shapes::capsule(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
    return rect().contains(pos);
}

void GlassButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void GlassButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void GlassButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = Theme::look(this);
    const QRectF r(rect());
    QColor fg = Palette::semantic(SemanticColor::label, look);
    switch (m_style) {
    case Style::glass:
        GlassSurface::paintCapsule(p, r, GlassSurface::Kind::regular, look);
        break;
    case Style::prominentGlass: {
        QColor fill = Palette::accent(look);
        if (isDown())
            fill = fill.darker(115);
        else if (m_hovered)
            fill = fill.lighter(108);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(Shapes::capsule(r));
        // Inset by half a pixel so that the 1 px rim, centred on the path, stays inside the
        // button.
        GlassSurface::paint(p, Shapes::capsule(r.adjusted(0.5, 0.5, -0.5, -0.5)), GlassSurface::Kind::clear, look);
        fg = Qt::white;
        break;
    }
    case Style::borderless:
        fg = Palette::accent(look);
        break;
    case Style::plain:
        break;
    }
    // The glass comes from a cache that knows nothing of mouse state, so hover and press are shown
    // by a wash painted over it; press wins over hover.
    if (m_style == Style::glass && (isDown() || m_hovered)) {
        QColor shade = Palette::semantic(SemanticColor::label, look);
        shade.setAlphaF(isDown() ? 0.12f : 0.05f);
        p.fillPath(Shapes::capsule(r), shade);
    }
    if (m_style == Style::borderless && isDown())
        fg = fg.darker(130);
    // Comes after the style and press colours so that it overrides them in each style.
    if (!isEnabled())
        fg = Palette::semantic(SemanticColor::tertiaryLabel, look);

    const QFontMetricsF fm(font());
    const bool showsText = !m_iconOnly && !text().isEmpty();
    const double symbolSide = m_symbol.isEmpty() ? 0 : Symbols::sideForFontSize(font().pixelSize());
    // Symbol, gap and text are centred as one block: 14 + 6 + 40 = 60 in an 80 px button starts at
    // 40 - 30 = 10, which is the regular padding.
    const double content = symbolSide + (showsText ? fm.horizontalAdvance(text()) + (symbolSide > 0 ? 6 : 0) : 0);
    double x = r.center().x() - content / 2;
    if (symbolSide > 0) {
        Symbols::paint(p, QRectF(x, r.center().y() - symbolSide / 2, symbolSide, symbolSide), m_symbol, fg,
                       font().pixelSize());
        x += symbolSide + 6;
    }
    if (showsText) {
        p.setPen(fg);
        p.setFont(font());
        p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    if (hasFocus()) {
        QColor ring = Palette::accent(look);
        ring.setAlphaF(0.5f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(Shapes::capsuleBorder(r, 2));
    }
}

} // namespace lindric
