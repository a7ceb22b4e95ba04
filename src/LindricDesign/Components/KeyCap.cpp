/*
 * Draws a key label centred in an outlined box. The static sizeFor measures the label with the
 * same fixed-pitch font that the constructor and paintEvent use, and sizeHint rounds the result up
 * to whole pixels.
 */
#include "LindricDesign/Components/KeyCap.h"

#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <cmath>

namespace lindric {

KeyCap::KeyCap(const QString &key, QWidget *parent) : QWidget(parent), m_key(key)
{
    // Inside this class font() is the static function below, which hides QWidget::font(), so this
    // gives the widget the cap's own font.
    setFont(font());
    setAccessibleName(key);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void KeyCap::setKey(const QString &key)
{
    if (key == m_key)
        return;
    m_key = key;
    setAccessibleName(key);
    updateGeometry();
    update();
}

QFont KeyCap::font()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(11);
    return f;
}

int KeyCap::characterCount(const QString &key)
{
    // Counts graphemes, not QChars: "⌘T" has boundaries at 1 and 2 and then gives -1, so 2, while
    // an emoji stored as a surrogate pair counts as 1. An empty label gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, key);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QSizeF KeyCap::sizeFor(const QString &key)
{
    const QFontMetricsF fm(font());
    // A single character gets no padding and relies on the minimum size; a 20 px label of two
    // characters becomes 28 wide, unless the minimum is larger.
    const double padding = characterCount(key) > 1 ? 4 : 0;
    const double w = std::max(Metrics::keyCap, fm.horizontalAdvance(key) + 2 * padding);
    const double h = std::max(Metrics::keyCap, fm.height());
    return {w, h};
}

QSize KeyCap::sizeHint() const
{
    const QSizeF s = sizeFor(m_key);
    return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
}

void KeyCap::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    p.setPen(QPen(Theme::color(this, SemanticColor::separator), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(Shapes::small().borderPath(r, 1));
    p.setPen(Theme::color(this, SemanticColor::secondaryLabel));
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter, m_key);
}

} // namespace lindric
