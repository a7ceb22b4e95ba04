#pragma once

#include "LindricDesign/Tokens/Status.h"

#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QPolygonF>
#include <QWidget>

#include <memory>
#include <vector>

class QAbstractAnimation;
class QSequentialAnimationGroup;
class QVariantAnimation;

namespace lindric {

// The outline drawn over a session tile. A hairline at rest; 2 px in the accent
// colour when the tile is selected; 2 px orange with a soft orange glow that
// blooms once (0 → 0.9 → 0.45) while the agent needs the user; and, while the
// agent works, a short light that travels around the rounded outline at a
// steady 400 px/s, with a halo in the dark appearance.
//
// The edge is an overlay sibling above the tile, larger than the tile by
// `outset` on every side so the glow and halo are not clipped, and
// transparent to the mouse. The lights of all tiles are driven by the shared
// FrameClock, which runs only while a light is on screen; each frame repaints
// only the strips of the outline that the light left and entered.
class TileEdge : public QWidget {
    Q_OBJECT
public:
    // How far the overlay reaches beyond the tile on every side.
    static constexpr int outset = 14;

    TileEdge(Status status, bool isSelected, double seed, QWidget *parent = nullptr);
    ~TileEdge() override;

    // Lays the edge over tile: it becomes a child of host (by default the
    // tile's parent, making it the tile's sibling), follows the tile's geometry
    // and visibility, and stays above it. A host further up lets the glow
    // reach past the bounds of the tile's own parent.
    void setTile(QWidget *tile, QWidget *host = nullptr);
    QWidget *tile() const { return m_tile; }
    // The overlay geometry for a tile geometry, in the same coordinates.
    static QRect overlayGeometry(const QRect &tileGeometry);
    // The tile's card within the overlay.
    QRectF cardRect() const;

    Status status() const { return m_status; }
    void setStatus(Status status);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    double seed() const { return m_seed; }

    // The line the outline settles to: 2 px when needing the user or selected, else 1 px.
    double targetLineWidth() const;
    QColor targetLineColor() const;
    // The line as drawn now (animated towards the target with Motion::select).
    double lineWidth() const;
    QColor lineColor() const;

    // The orange glow's opacity now.
    double glow() const { return m_glow; }

    // Whether the travelling light exists (working, motion not reduced, or fading out).
    bool hasLight() const;
    // The light's opacity (fading in and out over Motion::beamFade).
    double lightOpacity() const;
    // Where the light stands at a time, as a fraction of a lap (0...1) from the
    // path's start; -1 without a light or before the edge has a size.
    double lightFraction(double time) const;
    double lightFraction() const;
    // The centre of the light at a time, in the overlay's coordinates.
    QPointF lightPosition(double time) const;
    // Seconds per lap of the current light; 0 before it has a size.
    double lapDuration() const;
    // Seconds per lap of a card of that size with that line width: the length
    // of the rounded outline at 400 px/s.
    static double lapDuration(QSizeF cardSize, double lineWidth);
    // How many times the light's path was built (tests: resizing to the same size rebuilds nothing).
    int pathBuilds() const { return m_pathBuilds; }

    // The part of the overlay a light at that fraction covers (its box clipped
    // to the band around the outline): what a frame repaints.
    QRegion lightRegion(double fraction) const;
    // Paints the edge into painter, limited to region (the overlay's coordinates).
    void paint(QPainter &painter, const QRegion &region);

    // The running transitions, for tests that step through them.
    QAbstractAnimation *glowAnimation() const;
    QAbstractAnimation *lineAnimation() const;
    QAbstractAnimation *fadeAnimation() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Beam;
    void followTile();
    void transitionLine(bool animated);
    void setGlowTarget(bool needsYou);
    void updateBeamPresence(bool animated);
    void layoutBeam();
    void updateClock();
    void onFrame();
    bool beamWanted() const;
    QRectF lightBox(QPointF centre) const;
    // The strip around the outline that anything is drawn in; with the glow,
    // wide enough for its blur.
    QRegion band(bool withGlow = false) const;
    struct Mask;
    Mask outlineMask(double dpr, double lineWidth, const QColor &color, double sigma, bool lineOnTop) const;
    void paintLight(QPainter &painter, const Mask &mask, double opacity, const QPointF &centre, const QRect &clip);
    void onThemeChanged();
    const QImage &lightImage(double dpr);

    Status m_status;
    bool m_selected;
    double m_seed;
    QPointer<QWidget> m_tile;
    QPointer<QWidget> m_host;
    std::vector<QPointer<QWidget>> m_watched;

    // Outline transition.
    double m_fromWidth = 1, m_toWidth = 1;
    QColor m_fromColor, m_toColor;
    QVariantAnimation *m_lineAnimation;

    // Glow.
    double m_glow = 0;
    QSequentialAnimationGroup *m_glowAnimation;

    // Light.
    std::unique_ptr<Beam> m_beam;
    QVariantAnimation *m_fade;
    QRectF m_lastBox;
    int m_pathBuilds = 0;

    // The light's gradient, kept for the ratio and colour it was made for.
    struct GradientCache {
        QImage image;
        double dpr = 0;
        QRgb color = 0;
    };
    GradientCache m_gradient;
    QImage m_scratch;
    bool m_dark = false;
};

} // namespace lindric
