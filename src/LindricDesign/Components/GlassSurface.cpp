/*
 * Paints glass as three layers on a path: a translucent body, a white sheen and a gradient rim.
 * paint draws these directly for any shape; paintCapsule renders them once into a pixmap through
 * paint and reuses it for later capsules of the same key. The painter's state is restored after
 * paint.
 */
#include "LindricDesign/Components/GlassSurface.h"

#include "LindricDesign/Tokens/Shapes.h"

#include <QCache>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace lindric {

void GlassSurface::paint(QPainter &painter, const QPainterPath &shape, Kind kind, const Look &look)
{
    const QRectF r = shape.boundingRect();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Body.
    QColor body = look.dark ? QColor(60, 60, 64) : QColor(255, 255, 255);
    body.setAlphaF(kind == Kind::regular ? (look.dark ? 0.62f : 0.68f) : (look.dark ? 0.14f : 0.18f));
    painter.fillPath(shape, body);
    // Highlight falling off from the top edge.
    QLinearGradient sheen(r.topLeft(), r.bottomLeft());
    QColor top(255, 255, 255);
    top.setAlphaF(kind == Kind::regular ? (look.dark ? 0.16f : 0.45f) : 0.22f);
    // Same white as the top stop, so only the opacity changes along the fade.
    QColor clearWhite(255, 255, 255, 0);
    sheen.setColorAt(0, top);
    sheen.setColorAt(0.55, clearWhite);
    painter.fillPath(shape, sheen);
    // Rim: light above, a touch of shade below.
    QLinearGradient rim(r.topLeft(), r.bottomLeft());
    QColor rimTop(255, 255, 255);
    rimTop.setAlphaF(look.dark ? 0.28f : 0.75f);
    QColor rimBottom = look.dark ? QColor(0, 0, 0) : QColor(0, 0, 0);
    rimBottom.setAlphaF(look.dark ? 0.35f : 0.12f);
    rim.setColorAt(0, rimTop);
    rim.setColorAt(1, rimBottom);
    // The pen is centred on the outline and reaches half a unit beyond the shape, which is why
    // paintCapsule insets its path by 0.5.
    painter.setPen(QPen(QBrush(rim), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

void GlassSurface::paintCapsule(QPainter &painter, const QRectF &rect, Kind kind, const Look &look)
{
    static QCache<QString, QPixmap> cache(64);
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Device pixels, rounded up: 80 x 24 at a ratio of 1.5 gives 120 x 36. An empty rect draws
    // nothing.
    const QSize px(int(std::ceil(rect.width() * dpr)), int(std::ceil(rect.height() * dpr)));
    if (px.isEmpty())
        return;
    // Whatever changes the picture must be in the key, or a stale pixmap is reused. Position is
    // left out, so equal capsules share one.
    const QString key = QStringLiteral("%1x%2|%3|%4|%5|%6")
                            .arg(px.width())
                            .arg(px.height())
                            .arg(int(kind))
                            .arg(look.dark)
                            .arg(dpr);
    QPixmap *pm = cache.object(key);
    if (!pm) {
        QImage image(px, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter p(&image);
        const QRectF local(0, 0, px.width() / dpr, px.height() / dpr);
        paint(p, Shapes::capsule(local.adjusted(0.5, 0.5, -0.5, -0.5)), kind, look);
        p.end();
        pm = new QPixmap(QPixmap::fromImage(std::move(image)));
        // The cache takes ownership. At the default cost of 1 the entry fits within 64, so pm
        // stays valid for the draw below.
        cache.insert(key, pm);
    }
    painter.drawPixmap(QRectF(rect.topLeft(), QSizeF(px) / dpr), *pm, QRectF(pm->rect()));
}

} // namespace lindric
