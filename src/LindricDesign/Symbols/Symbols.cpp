/*
 * Turns SVG resources under :/symbols into tinted pixmaps, painted directly or through a QIcon.
 * Both routes end in Symbols::pixmap, which asks a shared cache first and, on a miss, resolves the
 * path, renders the SVG, counts the render and stores the result. Cache and counter are
 * process-wide and unlocked, so calls have to stay on the GUI thread.
 */
#include "LindricDesign/Symbols/Symbols.h"

#include <QCache>
#include <QDir>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace lindric {

namespace {

int g_renders = 0;

QCache<QString, QPixmap> &cache()
{
    // Cost is in kilobytes: about 8 MB of tinted icons.
    static QCache<QString, QPixmap> c(8 * 1024);
    return c;
}

QImage render(const QString &path, const QColor &color, int px)
{
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    // A file that does not parse yields a null image, which Symbols::pixmap passes on as a null
    // pixmap and does not cache.
    if (!renderer.isValid())
        return {};
    {
        // The inner scope ends the painter before the image is returned.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, px, px));
        // SourceIn keeps only the drawing's alpha and takes the colour from the fill, so the SVG's
        // own colours do not matter. Alphas multiply: an edge pixel covered by half, tinted at
        // alpha 0.4, ends at 0.2.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    return image;
}

class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor color) : m_name(std::move(name)), m_color(color) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor c = m_color;
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.4f);
        // The symbol stays square and centred: in a 40 × 20 rect it is 20 wide and starts 10 from
        // the left.
        const double side = std::min(rect.width(), rect.height());
        const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap pm = Symbols::pixmap(m_name, c, side, dpr);
        const QRectF target(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2,
                            side, side);
        painter->drawPixmap(target, pm, QRectF(pm.rect()));
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(), size), mode, state);
        return pm;
    }
    QIconEngine *clone() const override { return new SymbolIconEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("lindric.symbol"); }

private:
    QString m_name;
    QColor m_color;
};

} // namespace

QString Symbols::resourcePath(const QString &name)
{
    // Refusing a slash keeps a name from reaching outside the flat symbol folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    const QString path = QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
    return QFile::exists(path) ? path : QString();
}

bool Symbols::exists(const QString &name)
{
    return !resourcePath(name).isEmpty();
}

QStringList Symbols::allNames()
{
    QStringList names;
    const auto files = QDir(QStringLiteral(":/symbols")).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QString &f : files)
        names << f.chopped(4);
    names.sort();
    return names;
}

QPixmap Symbols::pixmap(const QString &name, const QColor &color, double side, double dpr)
{
    // NaN passes both comparisons, so the finite checks are needed before the rounding to int
    // below.
    if (side <= 0 || dpr <= 0 || !std::isfinite(side) || !std::isfinite(dpr))
        return {};
    const int px = std::max(1, int(std::lround(side * dpr)));
    // The ratio is part of the key although px already includes it: 16 at ratio 2 and 32 at ratio
    // 1 both give 32 px, but their pixmaps carry different ratios.
    const QString key = name + QLatin1Char('|') + QString::number(color.rgba(), 16) + QLatin1Char('|')
                        + QString::number(px) + QLatin1Char('|') + QString::number(dpr);
    if (QPixmap *hit = cache().object(key))
        return *hit;
    const QString path = resourcePath(name);
    if (path.isEmpty())
        return {};
    QImage image = render(path, color, px);
    if (image.isNull())
        return {};
    ++g_renders;
    image.setDevicePixelRatio(dpr);
    auto *pm = new QPixmap(QPixmap::fromImage(std::move(image)));
    // Copied before the insert because the cache owns pm from then on and may delete it at once if
    // its cost exceeds the limit.
    const QPixmap result = *pm;
    // Four bytes per pixel in kilobytes: 32 px costs 4. Tiny icons would round to 0 and escape the
    // limit, hence at least 1.
    cache().insert(key, pm, std::max(1, px * px * 4 / 1024));
    return result;
}

double Symbols::sideForFontSize(double fontPixelSize)
{
    return fontPixelSize * 8.0 / 7.0;
}

void Symbols::paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color,
                    double fontPixelSize)
{
    const double side = sideForFontSize(fontPixelSize);
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap pm = pixmap(name, color, side, dpr);
    if (pm.isNull())
        return;
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawPixmap(target, pm, QRectF(pm.rect()));
}

QIcon Symbols::icon(const QString &name, const QColor &color)
{
    if (!exists(name))
        return {};
    return QIcon(new SymbolIconEngine(name, color));
}

int Symbols::renderCount()
{
    return g_renders;
}

} // namespace lindric
