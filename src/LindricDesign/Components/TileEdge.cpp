/*
 * Draws a tile's outline on an overlay a little larger than the tile, with a glow and a light that
 * runs round the line. Changes of status, selection and theme set new targets for the line, glow
 * and fade animations, whose values paint() reads. The light's place is worked out from the
 * clock's time, and a frame repaints only its old and new boxes within the strip along the
 * outline. Resting shapes come from small stretchable masks in a cache shared between edges. Once
 * setTile() is called, event filters keep the overlay on its tile.
 */
#include "LindricDesign/Components/TileEdge.h"

#include "LindricDesign/Components/Blur.h"
#include "LindricDesign/Components/FrameClock.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Motion.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace lindric {

// The travelling light: where it stood when, how long a lap takes, and the
// path it runs on with an arc-length table, so it moves at constant speed.
struct TileEdge::Beam {
    // The light stood at anchorFraction of the path at anchorTime; later positions follow from
    // these two and lap. A lap of 0 means that no path has been laid out yet.
    double anchorFraction = 0;
    double anchorTime = 0;
    double lap = 0;
    double lineWidth = 1;
    double opacity = 1;
    // Set while the light fades out. It keeps moving meanwhile and is dropped when the fade
    // finishes.
    bool dying = false;

    // What the path was last built for; layoutBeam() rebuilds it only when the card's size or the
    // line width differs.
    bool laidOut = false;
    QSizeF laidSize;
    double laidWidth = 0;
    QPainterPath path;
    QPolygonF polygon;
    std::vector<double> lengths; // cumulative length at each polygon point
    double total = 0;

    // The share of the lap covered at time t, or -1 when there is no lap. Subtracting the floor
    // wraps it round: anchored at 0.75 with a lap of 4, a time 2 later gives 1.25 and so 0.25.
    double fractionAt(double t) const
    {
        if (lap <= 0)
            return -1;
        const double f = anchorFraction + (t - anchorTime) / lap;
        return f - std::floor(f);
    }

    // Finds the polygon segment that holds the wanted length and interpolates within it. With
    // lengths 0, 10 and 30, fraction 0.5 is length 15: upper_bound stops at point 2, and t = (15 -
    // 10) / 20 = 0.25 of the way from point 1. Fraction 1 finds no greater length and gives the
    // last point.
    QPointF pointAt(double fraction) const
    {
        if (polygon.size() < 2 || total <= 0)
            return polygon.isEmpty() ? QPointF() : polygon.first();
        const double s = std::clamp(fraction, 0.0, 1.0) * total;
        auto it = std::upper_bound(lengths.begin(), lengths.end(), s);
        if (it == lengths.end())
            return polygon.last();
        const auto i = std::max<std::ptrdiff_t>(1, it - lengths.begin());
        const double l0 = lengths[size_t(i - 1)], l1 = lengths[size_t(i)];
        const double t = l1 > l0 ? (s - l0) / (l1 - l0) : 0;
        return polygon[i - 1] + (polygon[i] - polygon[i - 1]) * t;
    }
};

namespace {

constexpr double kLightRadius = Metrics::beamLength / 2;
// The halo's mask is the line with a shadow of radius Metrics::beamHalo; the
// glow is a shadow of radius Metrics::needsYouGlow. A shadow radius is about
// two standard deviations of the blur.
constexpr double kHaloSigma = Metrics::beamHalo / 2;
constexpr double kGlowSigma = Metrics::needsYouGlow / 2;

double deviceRatio(const QPainter &painter)
{
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

// The path is in logical units and scaled here. The image itself keeps a pixel ratio of 1, so the
// mask code can address its device pixels directly.
QImage strokeImage(QSize deviceSize, double dpr, const QPainterPath &path, double lineWidth, const QColor &color)
{
    QImage image(deviceSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(dpr, dpr);
    p.setPen(QPen(color, lineWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    return image;
}

QColor lerp(const QColor &a, const QColor &b, double t)
{
    // Clamped because an easing curve may overshoot, which would push colour channels out of
    // range.
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

} // namespace

TileEdge::TileEdge(Status status, bool isSelected, double seed, QWidget *parent)
    : QWidget(parent), m_status(status), m_selected(isSelected), m_seed(std::clamp(seed, 0.0, 1.0))
{
    // The clamp above lets NaN through and turns infinity into 1; both become 0 here, as a NaN
    // seed would spoil every position computed from it.
    if (!std::isfinite(seed))
        m_seed = 0;
    // The overlay covers the tile, so mouse events have to pass through to it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);

    m_lineAnimation = new QVariantAnimation(this);
    m_lineAnimation->setStartValue(0.0);
    m_lineAnimation->setEndValue(1.0);
    m_lineAnimation->setDuration(Motion::select().durationMs());
    m_lineAnimation->setEasingCurve(Motion::select().curve);
    connect(m_lineAnimation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(m_lineAnimation, &QVariantAnimation::finished, this, [this] {
        m_fromWidth = m_toWidth;
        m_fromColor = m_toColor;
        update();
    });

    m_glowAnimation = new QSequentialAnimationGroup(this);

    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(int(std::lround(Motion::beamFade * 1000)));
    m_fade->setEasingCurve(Motion::easeInOutCurve());
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_beam)
            m_beam->opacity = v.toDouble();
        // A fade changes only the light, so only the box it was last painted in is repainted. The
        // box is null until the light has been painted once.
        if (!m_lastBox.isNull())
            update(QRegion(m_lastBox.toAlignedRect()) & band());
    });
    // stop() does not emit finished, so a fade that is cut short to start another never drops the
    // light here. A completed fade-in finds dying unset and leaves the light alone.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (m_beam && m_beam->dying) {
            // Kept in a local because the member is cleared before the repaint that erases the
            // light's last trace.
            const QRectF box = m_lastBox;
            m_beam.reset();
            m_lastBox = QRectF();
            updateClock();
            update(QRegion(box.toAlignedRect()) & band());
        }
    });

    // band() uses this to leave room for the halo, so it has to agree with the look that paint()
    // draws with, or the clip would cut the halo off.
    m_dark = Theme::shared().isDark();
    connect(&Theme::shared(), &Theme::changed, this, &TileEdge::onThemeChanged);

    // First shown: everything at rest, without animation.
    transitionLine(false);
    // The glow starts at its resting value; the bloom to the peak belongs to a later change of
    // status.
    m_glow = status == Status::needsYou ? Motion::glowRest : 0;
    updateBeamPresence(false);
}

TileEdge::~TileEdge()
{
    // The clock's callback holds this object, so it must be gone before the object is.
    FrameClock::shared().remove(this);
}

QRect TileEdge::overlayGeometry(const QRect &tileGeometry)
{
    return tileGeometry.adjusted(-outset, -outset, outset, outset);
}

// The inverse of overlayGeometry(), in the overlay's own coordinates. Were outset 10, a 200 by 100
// tile would get a 220 by 120 overlay and a card at (10, 10) of 200 by 100. An overlay too small
// for the outset gives an empty rectangle, which callers test for.
QRectF TileEdge::cardRect() const
{
    const QRectF r = QRectF(rect()).adjusted(outset, outset, -outset, -outset);
    return r.isValid() ? r : QRectF();
}

// Calling it again moves the edge to another tile: the old filters come off first, skipping
// widgets that have been destroyed. A null tile just stops the following. A given host must be an
// ancestor of the tile, since followTile() maps between them. Without one, the tile's parent is
// used.
void TileEdge::setTile(QWidget *tile, QWidget *host)
{
    for (const QPointer<QWidget> &w : m_watched)
        if (w)
            w->removeEventFilter(this);
    m_watched.clear();
    m_tile = tile;
    if (!tile)
        return;
    m_host = host ? host : tile->parentWidget();
    // Watch the tile and every widget between it and the host: a move of any
    // of them moves the tile within the host.
    for (QWidget *w = tile; w && w != m_host; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.emplace_back(w);
    }
    followTile();
    raise();
}

void TileEdge::followTile()
{
    if (!m_tile)
        return;
    if (!m_host)
        m_host = m_tile->parentWidget();
    // setParent() hides the widget, so the visibility has to be set after it, at the end.
    if (parentWidget() != m_host)
        setParent(m_host);
    const QPoint origin = m_host ? m_tile->mapTo(m_host, QPoint(0, 0)) : m_tile->pos();
    setGeometry(overlayGeometry(QRect(origin, m_tile->size())));
    // Relative to the host: while the host itself is hidden the overlay still counts as shown and
    // appears together with it.
    setVisible(m_host ? m_tile->isVisibleTo(m_host) : m_tile->isVisible());
}

// Only observes: the base class returns false, so the watched widgets still get their events. For
// the widgets between tile and host only moves and resizes matter, while the tile's own showing,
// hiding and stacking are copied too.
bool TileEdge::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tile) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ParentChange:
            followTile();
            break;
        case QEvent::Show:
            followTile();
            raise();
            break;
        case QEvent::Hide:
            hide();
            break;
        // A restacked tile may now lie above the overlay, so the overlay goes back on top.
        case QEvent::ZOrderChange:
            raise();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        followTile();
    }
    return QWidget::eventFilter(watched, event);
}

void TileEdge::setStatus(Status status)
{
    if (status == m_status)
        return;
    // Read before m_status changes. The glow is restarted only when needsYou is entered or left,
    // so a change between two other statuses does not disturb it.
    const bool wasNeeding = m_status == Status::needsYou;
    m_status = status;
    transitionLine(true);
    if (wasNeeding != (status == Status::needsYou))
        setGlowTarget(status == Status::needsYou);
    // The light takes the new target width at once instead of following the line's animation, so
    // its path is rebuilt once per change and not on each frame. This comes before the presence
    // update, so a light about to fade out already matches the new line.
    if (m_beam) {
        m_beam->lineWidth = targetLineWidth();
        layoutBeam();
    }
    updateBeamPresence(true);
    update();
}

void TileEdge::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    transitionLine(true);
    // A light that is fading out keeps the path it has.
    if (m_beam && !m_beam->dying) {
        m_beam->lineWidth = targetLineWidth();
        layoutBeam();
    }
    update();
}

double TileEdge::targetLineWidth() const
{
    return (m_status == Status::needsYou || m_selected) ? Metrics::tileEdgeStrong : Metrics::tileEdge;
}

// The first match wins: needsYou, then selection, then working under Reduce Motion, where
// beamWanted() allows no light and the line's colour marks the status instead.
QColor TileEdge::targetLineColor() const
{
    const Theme &theme = Theme::shared();
    if (m_status == Status::needsYou)
        return theme.color(SystemColor::orange);
    if (m_selected)
        return Palette::accent(theme.look());
    if (m_status == Status::working && theme.reduceMotion())
        return theme.color(SemanticColor::secondaryLabel);
    return theme.color(SemanticColor::separator);
}

namespace {
// An animation that is not running counts as complete, so the line at rest shows its target
// values.
double progressOf(const QVariantAnimation *a)
{
    return a->state() == QAbstractAnimation::Running ? a->currentValue().toDouble() : 1.0;
}
} // namespace

double TileEdge::lineWidth() const
{
    const double t = progressOf(m_lineAnimation);
    return std::max(0.0, m_fromWidth + (m_toWidth - m_fromWidth) * t);
}

QColor TileEdge::lineColor() const
{
    return lerp(m_fromColor, m_toColor, progressOf(m_lineAnimation));
}

// Moves the line to the width and colour that the present state asks for. An invalid m_fromColor
// means that no line has been set yet, and then even an animated call sets it at rest directly.
void TileEdge::transitionLine(bool animated)
{
    const double w = targetLineWidth();
    const QColor c = targetLineColor();
    // The target is unchanged, so an animation already on its way there is left to run.
    if (w == m_toWidth && c == m_toColor && m_fromColor.isValid())
        return;
    if (animated && m_fromColor.isValid()) {
        // The shown values become the new start, so a change in mid-run does not jump: halfway
        // from width 1 to 2, a return to 1 starts at 1.5. They must be read before the targets
        // change and before stop(), after which progressOf() would report 1.
        m_fromWidth = lineWidth();
        m_fromColor = lineColor();
        m_toWidth = w;
        m_toColor = c;
        m_lineAnimation->stop();
        m_lineAnimation->start();
    } else {
        m_lineAnimation->stop();
        m_fromWidth = m_toWidth = w;
        m_fromColor = m_toColor = c;
    }
    update();
}

// Rebuilds the glow's sequence from the value shown now, so an interrupted glow continues
// smoothly. Leaving needsYou takes one step to 0, and Reduce Motion one step to the resting value.
// Otherwise it rises to the peak and settles.
void TileEdge::setGlowTarget(bool needsYou)
{
    m_glowAnimation->stop();
    // Deletes the earlier steps, which the group owns through addAnimation().
    m_glowAnimation->clear();
    auto step = [this](double from, double to, const Animation &a) {
        auto *anim = new QVariantAnimation;
        anim->setStartValue(from);
        anim->setEndValue(to);
        anim->setDuration(a.durationMs());
        anim->setEasingCurve(a.curve);
        connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            // Kept from going below 0 should the curve undershoot.
            m_glow = std::max(0.0, v.toDouble());
            update();
        });
        m_glowAnimation->addAnimation(anim);
    };
    if (!needsYou) {
        step(m_glow, 0, Motion::select());
    } else if (Theme::shared().reduceMotion()) {
        step(m_glow, Motion::glowRest, Motion::select());
    } else {
        step(m_glow, Motion::glowPeak, Motion::bloomRise());
        // Starts where the step before it ends, so there is no jump between the two.
        step(Motion::glowPeak, Motion::glowRest, Motion::bloomSettle());
    }
    m_glowAnimation->start();
}

bool TileEdge::beamWanted() const
{
    return m_status == Status::working && !Theme::shared().reduceMotion();
}

bool TileEdge::hasLight() const
{
    return m_beam != nullptr;
}

double TileEdge::lightOpacity() const
{
    return m_beam ? m_beam->opacity : 0;
}

// Creates, fades or removes the light to match beamWanted(). A light that is wanted and present,
// or dying and unwanted, is left as it is, so repeated calls do not restart it. A dying light that
// is wanted again is replaced by a new one, not revived.
void TileEdge::updateBeamPresence(bool animated)
{
    const bool wanted = beamWanted();
    if (wanted && (!m_beam || m_beam->dying)) {
        // Every working period starts the light at the tile's seed.
        m_fade->stop();
        m_beam = std::make_unique<Beam>();
        m_beam->anchorFraction = m_seed;
        m_beam->anchorTime = FrameClock::shared().now();
        m_beam->lineWidth = targetLineWidth();
        // Forgets the old light's box without repainting it; setStatus() and onThemeChanged()
        // repaint the whole overlay right after.
        m_lastBox = QRectF();
        layoutBeam();
        if (animated) {
            m_beam->opacity = 0;
            m_fade->setStartValue(0.0);
            m_fade->setEndValue(1.0);
            m_fade->start();
        }
    } else if (!wanted && m_beam && !m_beam->dying) {
        if (animated) {
            m_beam->dying = true;
            m_fade->stop();
            // Starts from the present opacity, so a light only 0.4 faded in goes out from 0.4.
            m_fade->setStartValue(m_beam->opacity);
            m_fade->setEndValue(0.0);
            m_fade->start();
        } else {
            m_fade->stop();
            m_beam.reset();
            m_lastBox = QRectF();
            update();
        }
    }
    updateClock();
}

double TileEdge::lapDuration(QSizeF size, double lineWidth)
{
    const double r = Radius::card - lineWidth / 2;
    // The outline of a rounded rectangle is 2 (w + h), less the 8 r of straight edge that the
    // corners replace, plus 2 pi r of arc. For 300 by 200 with r = 10 that is 1000 - 17.2 = 982.8,
    // divided by the speed.
    return (2 * (size.width() + size.height()) - (8 - 2 * std::numbers::pi) * r) / Motion::beamSpeed;
}

double TileEdge::lapDuration() const
{
    return m_beam ? m_beam->lap : 0;
}

// Rebuilds the light's path and length table when the size or line width has changed, and carries
// the light over to the new lap. An empty card leaves the old layout in place.
void TileEdge::layoutBeam()
{
    if (!m_beam)
        return;
    const QRectF card = cardRect();
    if (card.width() <= 0 || card.height() <= 0)
        return;
    if (m_beam->laidOut && m_beam->laidSize == card.size() && m_beam->laidWidth == m_beam->lineWidth)
        return;
    m_beam->laidOut = true;
    m_beam->laidSize = card.size();
    m_beam->laidWidth = m_beam->lineWidth;
    m_beam->path = Shapes::card().borderPath(card, m_beam->lineWidth);
    const QList<QPolygonF> polys = m_beam->path.toSubpathPolygons();
    // The outline is one closed curve, so the first polygon is taken as the whole path.
    m_beam->polygon = polys.isEmpty() ? QPolygonF() : polys.first();
    m_beam->lengths.assign(size_t(m_beam->polygon.size()), 0);
    double total = 0;
    for (qsizetype i = 1; i < m_beam->polygon.size(); ++i) {
        const QPointF d = m_beam->polygon[i] - m_beam->polygon[i - 1];
        total += std::hypot(d.x(), d.y());
        m_beam->lengths[size_t(i)] = total;
    }
    m_beam->total = total;
    ++m_pathBuilds;

    // Restart the lap from where the light stands now, so it never jumps.
    const double now = FrameClock::shared().now();
    // Uses the old anchor time and lap, so it has to run before both are replaced. A light at 0.3
    // of the old lap goes on from 0.3 of the new one. On the first layout lap is still 0 and the
    // seed stays.
    if (m_beam->lap > 0)
        m_beam->anchorFraction = m_beam->fractionAt(now);
    m_beam->anchorTime = now;
    m_beam->lap = lapDuration(card.size(), m_beam->lineWidth);
    updateClock();
}

// Keeps the frame callback registered only while there is a light to move and the overlay is
// visible. Whatever changes one of these conditions has to call it afterwards; contains() prevents
// a second registration.
void TileEdge::updateClock()
{
    const bool run = m_beam && m_beam->lap > 0 && isVisible() && !cardRect().isEmpty();
    if (run && !FrameClock::shared().contains(this))
        FrameClock::shared().add(this, [this] { onFrame(); });
    else if (!run)
        FrameClock::shared().remove(this);
}

double TileEdge::lightFraction(double time) const
{
    return m_beam ? m_beam->fractionAt(time) : -1;
}

double TileEdge::lightFraction() const
{
    return lightFraction(FrameClock::shared().now());
}

QPointF TileEdge::lightPosition(double time) const
{
    if (!m_beam || m_beam->lap <= 0)
        return {};
    return m_beam->pointAt(m_beam->fractionAt(time));
}

QRectF TileEdge::lightBox(QPointF centre) const
{
    return QRectF(centre - QPointF(kLightRadius, kLightRadius), QSizeF(Metrics::beamLength, Metrics::beamLength));
}

// The strip along the outline that drawing may touch, as a frame of device-independent pixels
// clipped to the overlay. Its margin is half the line plus the reach of the blur, taken as three
// sigma, plus a pixel for rounding.
QRegion TileEdge::band(bool withGlow) const
{
    const QRectF card = cardRect();
    if (card.isEmpty())
        return {};
    const double lw = std::max(lineWidth(), m_beam ? m_beam->lineWidth : 0.0);
    double m = lw / 2 + (m_dark ? 3 * kHaloSigma + 1 : 1.5);
    if (withGlow)
        m = std::max(m, Metrics::tileEdgeStrong / 2 + 3 * kGlowSigma + 1);
    const QRectF outer = card.adjusted(-m, -m, m, m);
    // Corners bow inwards by about 0.3 r at the diagonal.
    const double in = m + 0.3 * Radius::card + 1;
    const QRectF inner = card.adjusted(in, in, -in, -in);
    QRegion region(outer.toAlignedRect());
    // The hole is shrunk by another pixel because toRect() rounds to nearest. On a card too small
    // for a hole, the whole outer rectangle is kept.
    if (inner.isValid())
        region -= QRegion(inner.toRect().adjusted(1, 1, -1, -1));
    return region & rect();
}

QRegion TileEdge::lightRegion(double fraction) const
{
    if (!m_beam || m_beam->lap <= 0)
        return {};
    return QRegion(lightBox(m_beam->pointAt(fraction)).toAlignedRect()) & band();
}

void TileEdge::onFrame()
{
    if (!m_beam || !isVisible())
        return;
    const QRectF box = lightBox(lightPosition(FrameClock::shared().now()));
    // The old box is added so that the light is erased where it stood. m_lastBox is set in paint()
    // and not here, so it names the place last drawn even if several frames pass between paints.
    QRegion dirty(box.toAlignedRect());
    if (!m_lastBox.isNull())
        dirty += QRegion(m_lastBox.toAlignedRect());
    update(dirty & band());
}

namespace {

// x scaled by a / 255, per premultiplied channel.
inline QRgb byteMul(QRgb x, uint a)
{
    // Two channels are handled at once, each in 16 bits of its own. The largest sum, 65025 + 254 +
    // 128, still fits, so nothing carries into the neighbour. For 255 with a = 128: 32640 + 127 +
    // 128 = 32895, and shifting by 8 gives 128.
    uint t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    // The other two channels are moved down to multiply, and their results end up in the bytes
    // they came from, so they are masked and not shifted.
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080);
    x &= 0xff00ff00;
    return x | t;
}

} // namespace

// A picture of the outline (stroked, optionally blurred) for an overlay of
// any size, made from a small one: a rounded rectangle's outline is the same
// all along each side, so the small picture's corners are drawn as they are
// and a run of identical columns and rows in its middle is repeated over the
// rest. Coordinates are the overlay's device pixels.
struct TileEdge::Mask {
    QImage image; // the small picture
    QSize corner; // the corners' reach in it
    QSize run;    // the length of its middle run (0: the picture is the whole overlay)
    QSize full;   // the overlay's size

    bool isNull() const { return image.isNull(); }
    int mapX(int x) const { return map(x, corner.width(), run.width(), full.width(), image.width()); }
    int mapY(int y) const { return map(y, corner.height(), run.height(), full.height(), image.height()); }
    // The end of the columns from x that map to consecutive columns.
    int pieceEndX(int x) const { return pieceEnd(x, corner.width(), run.width(), full.width(), image.width()); }

    // Draws the part of the picture that falls in dev (device pixels), in
    // pieces that are plain copies of the small picture, and in bands of at
    // most 48 rows: the raster engine hands larger blends to worker threads,
    // whose wake-up costs more than the blend itself.
    void draw(QPainter &painter, const QRect &dev, double dpr) const
    {
        const QRect area = dev & QRect(QPoint(0, 0), full);
        for (int y = area.top(); y <= area.bottom();) {
            const int h = std::min({48, area.bottom() + 1 - y,
                                    pieceEnd(y, corner.height(), run.height(), full.height(), image.height()) - y});
            for (int x = area.left(); x <= area.right();) {
                const int w = std::min(area.right() + 1 - x,
                                       pieceEnd(x, corner.width(), run.width(), full.width(), image.width()) - x);
                // Divided by dpr because the painter works in logical units; each piece then lands
                // on device pixels one to one, without resampling.
                const QRectF to(QPointF(x, y) / dpr, QSizeF(w, h) / dpr);
                painter.drawImage(to, image, QRect(mapX(x), mapY(y), w, h));
                x += w;
            }
            y += h;
        }
    }

private:
    // Turns an overlay position on one axis into one in the small picture. With corner 100, run
    // 256, small 456 and full 1000, the far corner starts at 900: 950 maps to 950 - 544 = 406, and
    // 400 maps to 100 + 300 % 256 = 144.
    static int map(int v, int corner, int run, int full, int small)
    {
        if (run <= 0 || v < corner)
            return v;
        if (v >= full - (small - corner - run))
            return v - (full - small);
        return corner + (v - corner) % run;
    }
    // Where the stretch of pixels from v that map to consecutive pixels ends.
    static int pieceEnd(int v, int corner, int run, int full, int small)
    {
        if (run <= 0)
            return full;
        const int tail = full - (small - corner - run);
        if (v < corner)
            return corner;
        if (v >= tail)
            return full;
        // Ends at the next repeat of the run or at the far corner, whichever comes first. With the
        // numbers used for map(), 400 is 44 into a repeat, so its piece ends at 400 + 256 - 44 =
        // 612, where map() is back at 100.
        return std::min(tail, v + run - (v - corner) % run);
    }
};

namespace {

// Everything that shapes a mask's pixels. A new input to the drawing in outlineMask() must be
// added here too, or a lookup would return a picture made for other values.
struct MaskKey {
    QSize size;
    QRectF card;
    double dpr;
    double lineWidth;
    QRgb color;
    double sigma;
    bool lineOnTop;
    bool operator==(const MaskKey &) const = default;
};

// Masks shared by every edge: tiles of one grid have the same corners.
std::vector<std::pair<MaskKey, QImage>> &maskCache()
{
    static std::vector<std::pair<MaskKey, QImage>> cache;
    return cache;
}

} // namespace

// Returns the outline at this size and style, drawn only when the cache has no equal key. The
// result is null when the overlay or the card is empty.
TileEdge::Mask TileEdge::outlineMask(double dpr, double lineWidth, const QColor &color, double sigma,
                                     bool lineOnTop) const
{
    Mask mask;
    mask.full = (QSizeF(size()) * dpr).toSize();
    const QRectF card = cardRect();
    if (mask.full.isEmpty() || card.isEmpty())
        return mask;
    // A corner's reach from the overlay's edge: the outset, the curve, the
    // line, antialiasing and the blur (three box passes of about sigma each).
    const int reach = int(std::ceil((outset + Radius::card * 1.53 + lineWidth) * dpr + 3 * sigma + 4));
    constexpr int run = 256;
    auto axis = [&](int full, int &small, int &runOut) {
        // An axis is shortened only when both corners and a full run fit with room to spare. With
        // reach 60 the limit is 376: a length of 800 becomes 376 with a run of 256, while 370 is
        // drawn whole with run 0.
        const bool stretch = full > 2 * reach + run;
        small = stretch ? 2 * reach + run : full;
        runOut = stretch ? run : 0;
    };
    int sw = 0, sh = 0, rw = 0, rh = 0;
    axis(mask.full.width(), sw, rw);
    axis(mask.full.height(), sh, rh);
    const QSize small(sw, sh);
    mask.corner = QSize(reach, reach);
    mask.run = QSize(rw, rh);
    const QSize stretch = mask.full - small;
    // The small card: its far sides as far from the small picture's far
    // edges, to the fraction of a pixel, as in the overlay.
    const QRectF smallCard(card.topLeft(), card.size() - QSizeF(stretch) / dpr);

    const MaskKey key{small, smallCard, dpr, lineWidth, color.rgba(), sigma, lineOnTop};
    auto &cache = maskCache();
    for (const auto &[k, image] : cache) {
        if (k == key) {
            // QImage shares its pixels by reference count, so the returned mask stays valid even
            // if the cache later drops this entry.
            mask.image = image;
            return mask;
        }
    }
    QImage image = strokeImage(small, dpr, Shapes::card().borderPath(smallCard, lineWidth), lineWidth, color);
    if (sigma > 0) {
        QImage soft = blurred(image, sigma);
        // Blurring softens the line itself too; drawing it again on top restores its full strength
        // and leaves the blur as a halo.
        if (lineOnTop) {
            QPainter p(&soft);
            p.drawImage(0, 0, image);
        }
        image = std::move(soft);
    }
    constexpr size_t kept = 24;
    // The entry added first goes first, since a hit does not move an entry. This bounds the memory
    // as sizes, colours and pixel ratios change.
    if (cache.size() >= kept)
        cache.erase(cache.begin());
    cache.emplace_back(key, image);
    mask.image = std::move(image);
    return mask;
}

// The light as a round gradient in the label colour, kept until the pixel ratio or the colour
// changes. The reference points into m_gradient, so a later call may replace what it shows.
const QImage &TileEdge::lightImage(double dpr)
{
    QColor c = Theme::shared().color(SemanticColor::label);
    if (!c.isValid())
        c = Qt::white;
    const int side = int(std::ceil(Metrics::beamLength * dpr));
    if (m_gradient.dpr == dpr && m_gradient.color == c.rgba() && !m_gradient.image.isNull())
        return m_gradient.image;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QColor mid = c, clear = c;
    mid.setAlphaF(c.alphaF() * 0.35f);
    clear.setAlphaF(0);
    QRadialGradient gradient(QPointF(side / 2.0, side / 2.0), kLightRadius * dpr);
    gradient.setColorAt(0, c);
    gradient.setColorAt(0.3, mid);
    gradient.setColorAt(1, clear);
    p.fillRect(image.rect(), gradient);
    // The painter has to let go of the image before it is moved into the member.
    p.end();
    m_gradient.image = std::move(image);
    m_gradient.dpr = dpr;
    m_gradient.color = c.rgba();
    return m_gradient.image;
}

// Multiplies the light's pixels by the mask's alpha into m_scratch and draws the result. Only the
// alpha of the mask is used, so its colour does not matter. The light and mask rows are read as
// 32-bit pixels, so both images need such a format.
void TileEdge::paintLight(QPainter &painter, const Mask &mask, double opacity, const QPointF &centre,
                          const QRect &clip)
{
    if (mask.isNull() || opacity <= 0)
        return;
    const double dpr = deviceRatio(painter);
    const QImage &light = lightImage(dpr);
    // The light's box in device pixels, its centre on a whole pixel.
    const QPoint c = (centre * dpr).toPoint();
    const QRect lightRect(c - QPoint(light.width() / 2, light.height() / 2), light.size());
    const QRect devClip = QRectF(QPointF(clip.topLeft()) * dpr, QSizeF(clip.size()) * dpr).toAlignedRect();
    // Lying within both the light and the overlay, the box keeps every row and column index below
    // in range.
    const QRect devBox = lightRect & devClip & QRect(QPoint(0, 0), mask.full);
    if (devBox.isEmpty())
        return;
    // The scratch image is reused between paints and not cleared: the loop writes each pixel of
    // the box, and only that part is drawn.
    if (m_scratch.width() < devBox.width() || m_scratch.height() < devBox.height())
        m_scratch = QImage(light.size().expandedTo(devBox.size()), QImage::Format_ARGB32_Premultiplied);
    // The light, masked to the line: light × mask alpha.
    for (int y = devBox.top(); y <= devBox.bottom(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(light.constScanLine(y - lightRect.top())) + (devBox.left() - lightRect.left());
        const auto *row = reinterpret_cast<const QRgb *>(mask.image.constScanLine(mask.mapY(y)));
        auto *o = reinterpret_cast<QRgb *>(m_scratch.scanLine(y - devBox.top()));
        // In pieces of consecutive mask columns, so the inner loop stays plain.
        for (int x = 0; x < devBox.width();) {
            const int at = devBox.left() + x;
            const int w = std::min(devBox.width() - x, mask.pieceEndX(at) - at);
            const QRgb *m = row + mask.mapX(at);
            for (int k = 0; k < w; ++k)
                o[x + k] = byteMul(l[x + k], qAlpha(m[k]));
            x += w;
        }
    }
    painter.save();
    painter.setOpacity(opacity);
    constexpr int band = 48; // see Mask::drawPart
    for (int y = 0; y < devBox.height(); y += band) {
        const QRect part(0, y, devBox.width(), std::min(band, devBox.height() - y));
        const QRectF target(QPointF(part.topLeft() + devBox.topLeft()) / dpr, QSizeF(part.size()) / dpr);
        painter.drawImage(target, m_scratch, part);
    }
    painter.restore();
}

void TileEdge::paint(QPainter &painter, const QRegion &exposed)
{
    const QRectF card = cardRect();
    if (card.isEmpty())
        return;
    // Nothing is drawn off the strip along the outline: the tile's content
    // beneath needs no blending.
    const QRegion region = exposed & band(m_glow > 0.002);
    // The glow's threshold here and below must stay the same: a glow drawn with the narrow strip
    // would be cut off.
    if (region.isEmpty())
        return;
    const double dpr = deviceRatio(painter);
    const Look look = Theme::shared().look();
    painter.save();
    painter.setClipRegion(region);
    painter.setRenderHint(QPainter::Antialiasing);
    auto drawMask = [&](const Mask &mask) {
        for (const QRect &r : region)
            mask.draw(painter, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toAlignedRect(), dpr);
    };

    // Glow: an orange shadow of the outline.
    if (m_glow > 0.002) {
        // The glow is made from a line at least as wide as the strong one, so it does not start
        // thin while the line is still widening.
        const double lw = std::max(lineWidth(), Metrics::tileEdgeStrong);
        const QColor orange = Palette::system(SystemColor::orange, look.dark);
        painter.save();
        painter.setOpacity(std::min(1.0, m_glow));
        drawMask(outlineMask(dpr, lw, orange, kGlowSigma * dpr, false));
        painter.restore();
    }

    // The line: from a mask while it rests, drawn while it animates.
    const double lw = lineWidth();
    if (lw > 0) {
        const QColor colour = lineColor();
        // Each width and colour on the way would be a new cache key, pushing out masks that are
        // still useful, so the moving line is stroked directly.
        if (m_lineAnimation->state() == QAbstractAnimation::Running) {
            painter.setPen(QPen(colour, lw));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(Shapes::card().borderPath(card, lw));
        } else {
            drawMask(outlineMask(dpr, lw, colour, 0, false));
        }
    }

    // The light, masked to the line (and, in the dark, the halo around it).
    if (m_beam && m_beam->lap > 0 && m_beam->opacity > 0) {
        const QPointF centre = lightPosition(FrameClock::shared().now());
        const QRect clip = region.boundingRect();
        if (look.dark)
            paintLight(painter, outlineMask(dpr, m_beam->lineWidth, Qt::black, kHaloSigma * dpr, true),
                       Motion::beamHaloOpacity * m_beam->opacity, centre, clip);
        paintLight(painter, outlineMask(dpr, m_beam->lineWidth, Qt::black, 0, false), m_beam->opacity, centre, clip);
        // Remembered so that the next frame can erase the light here.
        m_lastBox = lightBox(centre);
    }
    painter.restore();
}

void TileEdge::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    paint(p, event->region());
}

void TileEdge::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Skips the rebuild by itself when the card's size is unchanged. The clock is updated
    // separately because layoutBeam() returns early once the card has become empty.
    if (m_beam)
        layoutBeam();
    updateClock();
}

void TileEdge::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateClock();
}

void TileEdge::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateClock();
}

void TileEdge::onThemeChanged()
{
    // Set first, since the steps after it may ask band() for a region. The theme also carries
    // Reduce Motion, so the light may have to appear or go as well as the colours change.
    m_dark = Theme::shared().isDark();
    transitionLine(true);
    updateBeamPresence(true);
    update();
}

QAbstractAnimation *TileEdge::glowAnimation() const { return m_glowAnimation; }
QAbstractAnimation *TileEdge::lineAnimation() const { return m_lineAnimation; }
QAbstractAnimation *TileEdge::fadeAnimation() const { return m_fade; }

} // namespace lindric
