/*
 * Paints a background in two layers: a small colour mesh scaled up smoothly, then a grid of dots.
 * mesh() finds the quad that holds a pixel with inverseBilinear() and blends the colours of its
 * corners. paint() draws both layers directly through a given painter, while paintEvent() keeps
 * them as pixmaps in device pixels and copies just the exposed part. A new theme or tint merely
 * asks for a repaint; paintEvent() then compares the look, tint and size its caches were made for
 * and rebuilds what is out of date.
 */
#include "LindricDesign/Components/Backdrop.h"

#include "LindricDesign/Tokens/Theme.h"

#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace lindric {

namespace {

constexpr double kDotStep = 24;
constexpr double kDotStart = 12;
constexpr double kDotDiameter = 1.5;
// The mesh is evaluated at this resolution and scaled up; it holds no detail.
constexpr QSize kMeshSize(96, 64);

struct Vec {
    double x, y;
};

// Solves p = bilinear(a, b, c, d)(u, v) for (u, v) in the quad a (top-left),
// b (top-right), c (bottom-right), d (bottom-left).
bool inverseBilinear(Vec p, Vec a, Vec b, Vec c, Vec d, double &u, double &v)
{
    // With h = p - a, the mapping reads h = u*e + v*f + u*v*g. Eliminating u leaves k2*v*v + k1*v
    // + k0 = 0, which is solved for v first. g is zero when the quad is a parallelogram.
    const Vec e{b.x - a.x, b.y - a.y}, f{d.x - a.x, d.y - a.y};
    const Vec g{a.x - b.x + c.x - d.x, a.y - b.y + c.y - d.y};
    const Vec h{p.x - a.x, p.y - a.y};
    auto cross = [](Vec s, Vec t) { return s.x * t.y - s.y * t.x; };
    const double k2 = cross(g, f);
    const double k1 = cross(e, f) + cross(h, g);
    const double k0 = cross(h, e);
    // With k2 near 0 the equation is linear, and the quadratic formula would divide by almost
    // nothing.
    if (std::abs(k2) < 1e-9) {
        if (std::abs(k1) < 1e-12)
            return false;
        v = -k0 / k1;
    } else {
        double w = k1 * k1 - 4 * k0 * k2;
        // No real v exists, so p is outside this quad.
        if (w < 0)
            return false;
        w = std::sqrt(w);
        const double v1 = (-k1 - w) / (2 * k2);
        const double v2 = (-k1 + w) / (2 * k2);
        // Takes the root that lies within the quad. If neither does, the range check at the end
        // rejects v2.
        v = (v1 >= -1e-6 && v1 <= 1 + 1e-6) ? v1 : v2;
    }
    const double den = e.x + g.x * v;
    const double den2 = e.y + g.y * v;
    // The x and y equations both give u; the one with the larger divisor loses less precision.
    if (std::abs(den) > std::abs(den2))
        u = (h.x - f.x * v) / den;
    else if (std::abs(den2) > 1e-12)
        u = (h.y - f.y * v) / den2;
    else
        return false;
    // The small tolerance keeps a point on a shared edge from being rejected by both neighbouring
    // quads.
    return u >= -1e-6 && u <= 1 + 1e-6 && v >= -1e-6 && v <= 1 + 1e-6;
}

double smooth(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    // 0.25 becomes 0.15625. The slope is zero at 0 and 1, which softens the crease where two quads
    // meet.
    return t * t * (3 - 2 * t);
}

} // namespace

Backdrop::Backdrop(const QColor &tint, QWidget *parent) : QWidget(parent), m_tint(tint)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Tells Qt that paintEvent() fills the exposed area itself, so no background is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void Backdrop::setTint(const QColor &tint)
{
    if (tint == m_tint)
        return;
    // No cache is cleared here; paintEvent() sees that m_meshTint differs and rebuilds the mesh.
    m_tint = tint;
    update();
}

QImage Backdrop::mesh(const QColor &tint, const Look &look, QSize size)
{
    const QColor base = Palette::semantic(SemanticColor::windowBackground, look);
    const double s = strength(look.dark);
    auto mix = [&](double k) { return Palette::mixPerceptual(base, tint, k); };
    // Three points per row, from the top. The middle one sits at (0.6, 0.45) instead of the
    // centre, and as all four quads share it, none is a rectangle and u and v need
    // inverseBilinear().
    const std::array<Vec, 9> points{{{0, 0}, {0.5, 0}, {1, 0}, {0, 0.5}, {0.6, 0.45}, {1, 0.5}, {0, 1}, {0.5, 1}, {1, 1}}};
    // In the same order as the points. In the dark appearance s is 0.22, so the tint is 0.22 at
    // the top left, 0.088 at the middle right, 0.11 at the bottom middle and 0.176 at the bottom
    // right.
    const std::array<QColor, 9> colours{mix(s), base, base, base, base, mix(0.4 * s), base, mix(0.5 * s), mix(0.8 * s)};

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A pixel that no quad accepts keeps this plain background colour.
    image.fill(base);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const Vec p{(x + 0.5) / size.width(), (y + 0.5) / size.height()};
            for (int row = 0; row < 2; ++row) {
                bool found = false;
                for (int col = 0; col < 2; ++col) {
                    // Index of the quad's top-left point. Row 1, column 0 gives 3, with corners 3,
                    // 4, 7 and 6 clockwise, the order inverseBilinear() expects.
                    const int i = row * 3 + col;
                    double u = 0, v = 0;
                    if (!inverseBilinear(p, points[i], points[i + 1], points[i + 4], points[i + 3], u, v))
                        continue;
                    const double su = smooth(u), sv = smooth(v);
                    // The weights add up to 1 and follow the same corner order as c below.
                    const double w[4] = {(1 - su) * (1 - sv), su * (1 - sv), su * sv, (1 - su) * sv};
                    const QColor *c[4] = {&colours[i], &colours[i + 1], &colours[i + 4], &colours[i + 3]};
                    double r = 0, g = 0, b = 0;
                    for (int k = 0; k < 4; ++k) {
                        r += w[k] * c[k]->redF();
                        g += w[k] * c[k]->greenF();
                        b += w[k] * c[k]->blueF();
                    }
                    line[x] = qRgb(int(std::lround(r * 255)), int(std::lround(g * 255)), int(std::lround(b * 255)));
                    found = true;
                    break;
                }
                if (found)
                    break;
            }
        }
    }
    return image;
}

QList<QPointF> Backdrop::dotCentres(QSizeF size)
{
    QList<QPointF> centres;
    // A width of 50 gives dots at x = 12 and 36. An area 12 or less in either direction gets none.
    for (double y = kDotStart; y < size.height(); y += kDotStep)
        for (double x = kDotStart; x < size.width(); x += kDotStep)
            centres.append({x, y});
    return centres;
}

namespace {

void paintDots(QPainter &painter, QSizeF size, const Look &look)
{
    const QList<QPointF> centres = Backdrop::dotCentres(size);
    if (centres.isEmpty())
        return;
    QPainterPath dots;
    for (const QPointF &c : centres)
        dots.addEllipse(c, kDotDiameter / 2, kDotDiameter / 2);
    QColor colour = Palette::semantic(SemanticColor::label, look);
    // Scales the label colour's own alpha, so a translucent label colour stays translucent in
    // proportion.
    colour.setAlphaF(float(colour.alphaF() * Backdrop::dotOpacity(look.dark)));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(dots, colour);
    painter.restore();
}

} // namespace

void Backdrop::paint(QPainter &painter, const QRectF &rect, const QColor &tint, const Look &look)
{
    const QImage m = mesh(tint, look, kMeshSize);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, m);
    painter.translate(rect.topLeft());
    paintDots(painter, rect.size(), look);
    painter.restore();
}

void Backdrop::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // m_mesh is kept, since its resolution doesn't depend on the widget's size.
    m_scaled = QPixmap();
    m_dots = QPixmap();
}

void Backdrop::paintEvent(QPaintEvent *event)
{
    const Look look = Theme::shared().look();
    const double dpr = devicePixelRatioF();
    // At a pixel ratio of 1.5, an 800 × 600 widget needs 1200 × 900 pixmaps. Comparing this size
    // also catches a ratio change that comes without a resize.
    const QSize devSize = (QSizeF(size()) * dpr).toSize();
    if (m_mesh.isNull() || m_meshLook != look || m_meshTint != m_tint) {
        m_mesh = mesh(m_tint, look, kMeshSize);
        m_meshLook = look;
        m_meshTint = m_tint;
        // The scaled pixmap was made from the old mesh and has to go with it.
        m_scaled = QPixmap();
    }
    if (m_scaled.isNull() || m_scaled.size() != devSize) {
        QImage scaled = m_mesh.scaled(devSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        m_scaled = QPixmap::fromImage(std::move(scaled));
    }
    if (m_dots.isNull() || m_dots.size() != devSize || m_dotsLook != look) {
        QImage dots(devSize, QImage::Format_ARGB32_Premultiplied);
        // Set before the painter opens, so that paintDots() can work in logical units.
        dots.setDevicePixelRatio(dpr);
        dots.fill(Qt::transparent);
        QPainter dp(&dots);
        paintDots(dp, QSizeF(size()), look);
        // The painter has to let go of the image before it is moved from.
        dp.end();
        m_dots = QPixmap::fromImage(std::move(dots));
        m_dotsLook = look;
    }
    QPainter p(this);
    const QRect r = event->rect();
    // The target is in logical units but the source in the pixmap's own pixels, hence the factor.
    const QRectF source(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr);
    p.drawPixmap(QRectF(r), m_scaled, source);
    p.drawPixmap(QRectF(r), m_dots, source);
}

} // namespace lindric
