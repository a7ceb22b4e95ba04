/*
 * Builds a scrolling page that shows design tokens and components as live samples, one titled
 * section below another in a centred column. The constructor calls one builder per section; each
 * returns a widget without a parent, which the layout it is added to then adopts. Colours are
 * looked up again when Theme reports a change, so samples follow the appearance without being
 * rebuilt. Tile edges take two passes: they are created as children of the column while the
 * sections are built, and attached to their tiles only once the page is in the scroll area. The
 * column must therefore exist before the tile section is built.
 */
#include "App/Gallery/GalleryView.h"

#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Components/GlassSurface.h"
#include "LindricDesign/Components/GlyphKind.h"
#include "LindricDesign/Components/KeyCap.h"
#include "LindricDesign/Components/ProjectGlyph.h"
#include "LindricDesign/Components/StatusDot.h"
#include "LindricDesign/Components/TileEdge.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Motion.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/Status.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>

namespace lindric {

namespace {

// A widget that paints itself with a function, at a fixed size or stretching.
class Canvas : public QWidget {
public:
    using Paint = std::function<void(QPainter &, const QRectF &)>;
    // A width or height of 0 leaves that direction to the layout: QSize(0, 120) gives a canvas
    // that stretches sideways and stays 120 high. The paint function must not be empty, since
    // paintEvent() calls it without a check.
    Canvas(Paint paint, QSize size, QWidget *parent = nullptr) : QWidget(parent), m_paint(std::move(paint))
    {
        if (size.width() > 0)
            setFixedWidth(size.width());
        if (size.height() > 0)
            setFixedHeight(size.height());
        // Clicks and hovers go to whatever lies beneath, as if the drawing were not there.
        // sampleTile() turns this off again for its tiles.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // A repaint is enough to follow the appearance only because paint functions ask Theme for
        // colours while they draw. A colour captured when the canvas is made would stay as it was.
        connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The rectangle starts at (0, 0), in the canvas's own coordinates. Each paint event has a
        // fresh painter, so pens, brushes and clips left set by the function do not carry over to
        // the next one.
        m_paint(p, QRectF(rect()));
    }

private:
    Paint m_paint;
};

QLabel *text(const QString &s, TextStyle style, QWidget *parent = nullptr)
{
    auto *label = new QLabel(s, parent);
    textStyle(label, style);
    return label;
}

// A label drawn in a semantic colour that follows the appearance.
QLabel *tinted(const QString &s, TextStyle style, SemanticColor colour)
{
    QLabel *label = text(s, style);
    // Changes only the text role on a copy of the label's palette. That role then counts as the
    // label's own, so the palette applyLook() sets on the whole gallery does not replace it.
    auto apply = [label, colour] {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Theme::shared().color(colour));
        label->setPalette(p);
    };
    apply();
    // The label is the connection's context, so the connection ends with the label and the
    // captured pointer is not used after that.
    QObject::connect(&Theme::shared(), &Theme::changed, label, apply);
    return label;
}

// Two lines, a strong name over a monospaced value. The value is fixed text given by the caller;
// it does not read the token it describes.
QWidget *caption(const QString &name, const QString &value)
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(text(name, TextStyle::bodyStrong));
    v->addWidget(tinted(value, TextStyle::mono, SemanticColor::secondaryLabel));
    return w;
}

// Gives the widget a horizontal layout without margins and returns it for the caller to fill. The
// alignment applies to the layout as a whole, which holds the items together at the left when the
// widget is wider than they need.
QBoxLayout *row(QWidget *w, int spacing, Qt::Alignment align = Qt::AlignVCenter)
{
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    h->setAlignment(Qt::AlignLeft | align);
    return h;
}

// The vertical counterpart of row(). Callers may override what it sets: the constructor gives the
// column margins, and the hue and shape items centre their contents.
QBoxLayout *stack(QWidget *w, int spacing)
{
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    v->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return v;
}

QWidget *section(const QString &title, QWidget *content)
{
    auto *w = new QWidget;
    auto *v = stack(w, 16);
    v->addWidget(text(title, TextStyle::heading));
    v->addWidget(content);
    return w;
}

// "Ctrl+Shift+T" and the like: shortcuts named as the keys bound on this desktop.
QString keys(QKeyCombination combination)
{
    return QKeySequence(combination).toString(QKeySequence::NativeText);
}

// There is no default case, so compilers that check switches over enums can point out a style
// without a sample. Until it gets one, such a style shows an empty line.
QString sampleLine(TextStyle style)
{
    switch (style) {
    case TextStyle::display: return GalleryView::tr("What do you want to try?");
    case TextStyle::title: return GalleryView::tr("Welcome to Ostrel");
    case TextStyle::heading: return GalleryView::tr("Compare ideas");
    case TextStyle::body: return GalleryView::tr("Punchier hero");
    case TextStyle::bodyStrong: return GalleryView::tr("Needs you");
    case TextStyle::detail: return GalleryView::tr("Claude is asking which plan to highlight");
    case TextStyle::label: return GalleryView::tr("Projects");
    case TextStyle::mono: return GalleryView::tr("localhost:5173");
    }
    return {};
}

// The three segments of the selection sample with a highlight that moves with the snappy spring.
class SegmentGroup : public QWidget {
public:
    explicit SegmentGroup(QWidget *parent = nullptr) : QWidget(parent)
    {
        // The animation carries only progress from 0 to 1, not a rectangle. current() turns it
        // into a position when painting, so a layout change during the move is taken into account.
        m_move = new QVariantAnimation(this);
        m_move->setDuration(Motion::select().durationMs());
        m_move->setEasingCurve(Motion::select().curve);
        m_move->setStartValue(0.0);
        m_move->setEndValue(1.0);
        connect(m_move, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }
    // The start is read before the target is replaced, because current() measures against
    // m_target; in the other order the highlight would start at its destination. With no earlier
    // target the start is a null rectangle, and the highlight appears in place without travelling.
    void select(QWidget *target, bool animated)
    {
        m_from = current();
        m_target = target;
        if (animated)
            m_move->start();
        // Needed when there is no animation, since no valueChanged then arrives to ask for a
        // repaint.
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Nothing is highlighted before the first select(), or after the target widget has been
        // destroyed.
        if (!m_target)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Palette::accent(Theme::shared().look());
        fill.setAlphaF(0.2f);
        // Child widgets paint after their parent, so this wash ends up behind the segments' text.
        p.fillPath(Shapes::capsule(current()), fill);
    }

private:
    // Blends only x and width; y and height come straight from the target. Halfway from x 0, width
    // 100 to x 150, width 80, the highlight has x 75 and width 90. An easing value above 1 carries
    // it past the target for a moment.
    QRectF current() const
    {
        if (!m_target)
            return {};
        // The target has to be a direct child of this widget, because geometry() is in the
        // parent's coordinates and is used here as this widget's own.
        const QRectF to(m_target->geometry());
        if (m_move->state() != QAbstractAnimation::Running || m_from.isNull())
            return to;
        const double t = m_move->currentValue().toDouble();
        return QRectF(m_from.x() + (to.x() - m_from.x()) * t, to.y(), m_from.width() + (to.width() - m_from.width()) * t,
                      to.height());
    }
    // Becomes null by itself when the target is destroyed, which current() and paintEvent() check
    // for.
    QPointer<QWidget> m_target;
    QRectF m_from;
    QVariantAnimation *m_move;
};

// The body of a sample tile: the text background inside the card shape, and
// a divider under the header.
void paintTile(QPainter &p, const QRectF &r)
{
    const Theme &theme = Theme::shared();
    p.fillPath(Shapes::card().path(r), theme.color(SemanticColor::textBackground));
    // The y position is absolute, which fits because Canvas passes a rectangle starting at 0.
    // sampleTile() gives its header the same height, so the line lies directly below it.
    p.fillRect(QRectF(r.left(), Metrics::tileHeaderHeight, r.width(), 1), theme.color(SemanticColor::separator));
}

} // namespace

GalleryView::GalleryView(QWidget *parent) : QScrollArea(parent)
{
    setWindowTitle(windowTitle());
    setMinimumSize(760, 600);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The column can need more width than the window's minimum of 760, as the row of three tiles
    // does, and the page then scrolls sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the page follow the viewport's width, which the centring below depends on. Otherwise
    // the page would keep its own preferred size.
    setWidgetResizable(true);

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("galleryPage"));
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    m_column = new QWidget;
    // A provisional limit, set again once the sections exist. Three tiles of 300 with two gaps of
    // 8 take 916, and the margins of 32 on each side make 980, so the final limit is at least
    // that.
    m_column->setMaximumWidth(960);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addStretch(1);
    // The factor of 1000 against 1 on each side gives the column nearly all the width until it
    // reaches its maximum; the rest is then split evenly. With a limit of 980, a page 1200 wide
    // leaves 110 on each side.
    centre->addWidget(m_column, 1000);
    centre->addStretch(1);

    auto *v = stack(m_column, 32);
    v->setContentsMargins(32, 32, 32, 32);

    auto *header = new QWidget;
    auto *hv = stack(header, 4);
    hv->addWidget(text(tr("Ostrel design system"), TextStyle::title));
    hv->addWidget(text(tr("Every token and component, in every state."), TextStyle::detail));
    v->addWidget(header);

    v->addWidget(section(tr("Type"), typeSamples()));
    v->addWidget(section(tr("Colour"), colourSamples()));
    v->addWidget(section(tr("Materials"), materialSamples()));
    v->addWidget(section(tr("Space and shape"), spaceAndShapeSamples()));
    v->addWidget(section(tr("Motion"), motionSamples()));
    v->addWidget(section(tr("Components"), componentSamples()));
    v->addWidget(section(tr("Tile edges"), tileEdgeSamples()));
    v->addStretch(1);

    // At most 960 wide, unless the widest row of samples (three tiles) needs more.
    m_column->setMaximumWidth(std::max(960, m_column->minimumSizeHint().width()));
    setWidget(page);
    // Second pass for the edges: sampleTile() left each edge's tile in a property, and it is read
    // back here now that every tile sits under m_column.
    for (TileEdge *edge : std::as_const(m_edges))
        edge->setTile(qobject_cast<QWidget *>(edge->property("galleryTile").value<QObject *>()), m_column);
    // Has to follow setWidget(): applyLook() uses widget(), which is null before that, and
    // setWidget() turns on the page's background fill, which applyLook() turns off.
    applyLook();
    connect(&Theme::shared(), &Theme::changed, this, &GalleryView::applyLook);
}

void GalleryView::applyLook()
{
    // Set on the scroll area, the palette passes down to the children, except for roles they have
    // set themselves.
    QPalette p = Palette::qpalette(Theme::shared().look());
    setPalette(p);
    // The viewport paints the background and the page stays unfilled, so the colour is the same
    // behind and around the column.
    viewport()->setAutoFillBackground(true);
    widget()->setAutoFillBackground(false);
    update();
}

void GalleryView::changeEvent(QEvent *event)
{
    QScrollArea::changeEvent(event);
}

QWidget *GalleryView::typeSamples()
{
    auto *w = new QWidget;
    auto *grid = new QGridLayout(w);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);
    int r = 0;
    // One row for each style: its id, a sample set in the style, and its caption. Aligning on the
    // baseline keeps the small texts level with samples of very different heights.
    for (TextStyle style : allCases<TextStyle>()) {
        grid->addWidget(text(id(style), TextStyle::label), r, 0, Qt::AlignLeft | Qt::AlignBaseline);
        grid->addWidget(text(sampleLine(style), style), r, 1, Qt::AlignLeft | Qt::AlignBaseline);
        grid->addWidget(tinted(TextStyles::caption(style), TextStyle::mono, SemanticColor::tertiaryLabel), r, 2,
                        Qt::AlignLeft | Qt::AlignBaseline);
        ++r;
    }
    // Column 3 holds nothing and takes the spare width, so the three text columns stay together at
    // the left.
    grid->setColumnStretch(3, 1);
    return w;
}

QWidget *GalleryView::colourSamples()
{
    auto *w = new QWidget;
    auto *v = stack(w, 24);

    auto *statuses = new QWidget;
    auto *sr = row(statuses, 24);
    for (Status s : allCases<Status>()) {
        auto *item = new QWidget;
        auto *ir = row(item, 8);
        ir->addWidget(new StatusDot(s, Metrics::statusDot, true));
        ir->addWidget(caption(rawValue(s), colorName(s)));
        sr->addWidget(item);
    }
    v->addWidget(statuses);

    auto *hues = new QWidget;
    auto *hr = row(hues, 16);
    for (ProjectHue hue : allCases<ProjectHue>()) {
        auto *item = new QWidget;
        auto *iv = stack(item, 4);
        // Replaces the left alignment from stack(), so the dot is centred over its name.
        iv->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        iv->addWidget(new Canvas(
                          [hue](QPainter &p, const QRectF &r) {
                              // Without a pen the circle is only its fill, with no outline around
                              // it.
                              p.setPen(Qt::NoPen);
                              p.setBrush(color(hue, Theme::shared().look()));
                              p.drawEllipse(r);
                          },
                          QSize(28, 28)),
                      0, Qt::AlignHCenter);
        iv->addWidget(text(id(hue), TextStyle::detail), 0, Qt::AlignHCenter);
        hr->addWidget(item);
    }
    v->addWidget(hues);

    auto *accent = new QWidget;
    auto *ar = row(accent, 12);
    auto *open = new GlassButton(tr("Open a folder…"), GlassButton::Style::prominentGlass);
    open->setControlSize(GlassButton::ControlSize::large);
    ar->addWidget(open);
    ar->addWidget(text(tr("Accent: system blue for Multicolor, the user's accent otherwise (D6)"), TextStyle::detail));
    v->addWidget(accent);
    return w;
}

QWidget *GalleryView::materialSamples()
{
    auto *w = new QWidget;
    auto *h = row(w, 16, Qt::AlignTop);
    // Captures by reference, which is fine because it is called only inside this function. The
    // paint functions passed to it run later, so they hold their own copies of what they use.
    auto swatchColumn = [&](Canvas::Paint paint, const QString &name, const QString &value) {
        auto *col = new QWidget;
        auto *cv = stack(col, 8);
        auto *swatch = new Canvas(std::move(paint), QSize(0, 120));
        swatch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        cv->addWidget(swatch);
        cv->addWidget(caption(name, value));
        col->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Equal stretch factors share the row's width among the swatches.
        h->addWidget(col, 1);
    };
    auto glassWord = [](QPainter &p, const QRectF &r, const QString &word, GlassSurface::Kind kind, QColor ink) {
        const QFont font = TextStyles::font(TextStyle::bodyStrong);
        const QFontMetricsF fm(font);
        // Adds 16 on each side of the word and 8 above and below. A word 50 wide in a font 17 high
        // gets a pill of 82 by 33, centred in the swatch.
        const QSizeF size(fm.horizontalAdvance(word) + 32, fm.height() + 16);
        const QRectF pill(r.center() - QPointF(size.width() / 2, size.height() / 2), size);
        GlassSurface::paint(p, Shapes::capsule(pill), kind, Theme::shared().look());
        p.setFont(font);
        p.setPen(ink);
        p.drawText(pill, Qt::AlignCenter, word);
    };
    swatchColumn(
        [glassWord](QPainter &p, const QRectF &r) {
            const bool dark = Theme::shared().isDark();
            QLinearGradient g(r.topLeft(), r.bottomRight());
            g.setColorAt(0, Palette::system(SystemColor::red, dark));
            g.setColorAt(0.5, Palette::system(SystemColor::orange, dark));
            g.setColorAt(1, Palette::system(SystemColor::pink, dark));
            p.save();
            // The clip must come before the fill, or the gradient would cover the corners outside
            // the card shape.
            p.setClipPath(Shapes::card().path(r));
            p.fillRect(r, g);
            glassWord(p, r, tr("chrome"), GlassSurface::Kind::regular, Theme::shared().color(SemanticColor::label));
            p.restore();
        },
        QStringLiteral("chrome"), QStringLiteral("Glass.regular"));
    swatchColumn(
        [glassWord](QPainter &p, const QRectF &r) {
            QLinearGradient g(r.topLeft(), r.bottomLeft());
            g.setColorAt(0, Palette::system(SystemColor::indigo, Theme::shared().isDark()));
            // Ends in black in both the light and the dark appearance, and the word on it is white
            // in both, unlike the other two swatches, whose text follows the theme.
            g.setColorAt(1, Qt::black);
            p.save();
            p.setClipPath(Shapes::card().path(r));
            p.fillRect(r, g);
            glassWord(p, r, tr("media"), GlassSurface::Kind::clear, Qt::white);
            p.restore();
        },
        QStringLiteral("media"), QStringLiteral("Glass.clear"));
    swatchColumn(
        [](QPainter &p, const QRectF &r) {
            const Theme &theme = Theme::shared();
            p.fillPath(Shapes::card().path(r), theme.color(SemanticColor::textBackground));
            p.setFont(TextStyles::font(TextStyle::bodyStrong));
            p.setPen(theme.color(SemanticColor::label));
            p.drawText(r, Qt::AlignCenter, tr("content"));
            p.setPen(QPen(theme.color(SemanticColor::separator), 1));
            p.setBrush(Qt::NoBrush);
            p.drawPath(Shapes::card().borderPath(r, 1));
        },
        QStringLiteral("content"), QStringLiteral("opaque, never glass"));
    return w;
}

QWidget *GalleryView::spaceAndShapeSamples()
{
    auto *w = new QWidget;
    auto *h = row(w, 32, Qt::AlignTop);

    auto *steps = new QWidget;
    auto *grid = new QGridLayout(steps);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    int r = 0;
    for (const Spacing::Step &step : Spacing::scale) {
        // The length is passed along, so the name does not have to end in a null character.
        const QString name = QString::fromLatin1(step.name.data(), qsizetype(step.name.size()));
        grid->addWidget(text(name, TextStyle::label), r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        // Drawn at four times the step: a step of 8 gives a bar 32 wide. A step below 0.25 would
        // round down to a width of 0, which Canvas takes as free to stretch.
        auto *bar = new Canvas(
            [](QPainter &p, const QRectF &rect) { p.fillRect(rect, Palette::accent(Theme::shared().look())); },
            QSize(int(4 * step.value), 8));
        // Gives each bar a name of its own, so it can be found from outside with findChild().
        bar->setObjectName(QStringLiteral("spacingBar.") + name);
        grid->addWidget(bar, r, 1, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(tinted(QString::number(int(step.value)), TextStyle::mono, SemanticColor::secondaryLabel), r, 2,
                        Qt::AlignLeft | Qt::AlignVCenter);
        ++r;
    }
    h->addWidget(steps, 0, Qt::AlignTop);

    auto *shapes = new QWidget;
    auto *sr = row(shapes, 16, Qt::AlignTop);
    auto shapeItem = [&](Canvas::Paint paint, QSize size, const QString &name, const QString &value) {
        auto *item = new QWidget;
        auto *iv = stack(item, 8);
        iv->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        iv->addWidget(new Canvas(std::move(paint), size), 0, Qt::AlignHCenter);
        iv->addWidget(caption(name, value), 0, Qt::AlignHCenter);
        sr->addWidget(item, 0, Qt::AlignTop);
    };
    // Returns a new pen at each paint, so the outlines take up a changed accent colour. It
    // captures nothing and can be copied into the paint functions.
    auto accentPen = [] { return QPen(Palette::accent(Theme::shared().look()), 1.5); };
    shapeItem(
        [accentPen](QPainter &p, const QRectF &r) {
            p.setPen(accentPen());
            // The capsule is 32 high in a canvas of 64, so it runs from y 16 to y 48. All four
            // shape canvases are 64 high, which puts their captions on one level.
            p.drawPath(Shapes::capsuleBorder(QRectF(r.left(), r.center().y() - 16, 96, 32), 1.5));
        },
        QSize(96, 64), QStringLiteral("control"), QStringLiteral("Capsule"));
    shapeItem(
        [accentPen](QPainter &p, const QRectF &r) {
            p.setPen(accentPen());
            p.drawPath(Shapes::card().borderPath(r, 1.5));
        },
        QSize(96, 64), QStringLiteral("card"), QStringLiteral("16 continuous"));
    shapeItem(
        [accentPen](QPainter &p, const QRectF &r) {
            p.setPen(accentPen());
            p.drawPath(Shapes::small().borderPath(QRectF(r.center().x() - 16, r.center().y() - 16, 32, 32), 1.5));
        },
        QSize(32, 64), QStringLiteral("small"), QStringLiteral("6 continuous"));
    shapeItem(
        [accentPen](QPainter &p, const QRectF &r) {
            const RoundedShape container(24);
            p.setPen(QPen(Theme::shared().color(SemanticColor::tertiaryLabel), 1));
            p.drawPath(container.borderPath(r, 1));
            // Concentric: the inner corners are the outer radius less the inset.
            const RoundedShape inner(24 - 8);
            p.setPen(accentPen());
            // In a canvas of 96 by 64 the inset of 8 leaves 80 by 48, drawn with a corner radius
            // of 16 inside the outer 24.
            p.drawPath(inner.borderPath(r.adjusted(8, 8, -8, -8), 1.5));
        },
        QSize(96, 64), QStringLiteral("nested"), QStringLiteral("Concentric"));
    h->addWidget(shapes, 0, Qt::AlignTop);
    h->addStretch(1);
    return w;
}

QWidget *GalleryView::motionSamples()
{
    auto *w = new QWidget;
    auto *v = stack(w, 16);

    // Layout.
    auto *layoutRow = new QWidget;
    auto *lr = row(layoutRow, 16);
    m_expand = new GlassButton(tr("Expand"), GlassButton::Style::glass);
    m_bar = new Canvas(
        [](QPainter &p, const QRectF &r) {
            QColor fill = Palette::accent(Theme::shared().look());
            fill.setAlphaF(0.2f);
            p.fillPath(Shapes::card().path(r), fill);
        },
        QSize(120, 36));
    // Belongs to the bar, so it is destroyed with it and cannot resize a bar that is gone.
    auto *grow = new QVariantAnimation(m_bar);
    grow->setDuration(Motion::layout().durationMs());
    grow->setEasingCurve(Motion::layout().curve);
    // Changes the real width on each step, so the row is laid out again and the caption beside the
    // bar moves along.
    connect(grow, &QVariantAnimation::valueChanged, m_bar,
            [bar = m_bar](const QVariant &value) { bar->setFixedWidth(qRound(value.toDouble())); });
    connect(m_expand, &QAbstractButton::clicked, this, [this, grow] {
        m_expanded = !m_expanded;
        m_expand->setText(m_expanded ? tr("Collapse") : tr("Expand"));
        m_expand->updateGeometry();
        // Starting a running animation does nothing, so it is stopped first. It then sets out from
        // the bar's present width: a click at 200 on the way to 320 goes from 200 back to 120,
        // without a jump.
        grow->stop();
        grow->setStartValue(double(m_bar->width()));
        grow->setEndValue(m_expanded ? 320.0 : 120.0);
        grow->start();
    });
    lr->addWidget(m_expand);
    lr->addWidget(m_bar);
    // Written by hand, while the animation takes its duration and curve from Motion. A change
    // there has to be repeated here, and likewise in the captions of the other motion samples.
    lr->addWidget(caption(QStringLiteral("layout"), QStringLiteral("smooth 0.35 s")));
    v->addWidget(layoutRow);

    // Selection.
    auto *selectRow = new QWidget;
    auto *sr = row(selectRow, 16);
    auto *group = new SegmentGroup;
    m_segmentGroup = group;
    auto *gr = row(group, 2);
    const QStringList titles{QStringLiteral("Punchier hero"), QStringLiteral("Dark theme"), QStringLiteral("Pricing table")};
    for (int i = 0; i < titles.size(); ++i) {
        auto *segment = new GlassButton(titles[i], GlassButton::Style::plain);
        segment->setFixedSize(segment->sizeHint() + QSize(24, 8)); // 12 px left and right, 4 above and below
        // Appended in the order of the titles, so the index captured by the click handler finds
        // its own button.
        m_segments << segment;
        gr->addWidget(segment);
        connect(segment, &QAbstractButton::clicked, this, [this, group, i] {
            // A click on the selected segment is ignored, since there is nowhere for the highlight
            // to move.
            if (i == m_selected)
                return;
            m_selected = i;
            group->select(m_segments[i], true);
        });
    }
    // The segments have not been laid out yet, which does no harm: the highlight's rectangle is
    // read from the target at paint time.
    group->select(m_segments[0], false);
    sr->addWidget(group);
    sr->addWidget(caption(QStringLiteral("select"), QStringLiteral("snappy 0.22 s")));
    v->addWidget(selectRow);

    // Pulse.
    auto *pulseRow = new QWidget;
    auto *pr = row(pulseRow, 8);
    pr->addWidget(new StatusDot(Status::working, Metrics::statusDot, true));
    pr->addWidget(caption(QStringLiteral("pulse"), QStringLiteral("1.2 s, 1 → 0.35; still at 0.6 with Reduce Motion")));
    v->addWidget(pulseRow);
    return w;
}

QWidget *GalleryView::componentSamples()
{
    auto *w = new QWidget;
    auto *v = stack(w, 24);

    auto *dots = new QWidget;
    auto *dr = row(dots, 16);
    for (Status s : allCases<Status>()) {
        auto *item = new QWidget;
        auto *ir = row(item, 8);
        ir->addWidget(new StatusDot(s, Metrics::statusDot, true));
        ir->addWidget(text(word(s), TextStyle::bodyStrong));
        dr->addWidget(item);
    }
    v->addWidget(dots);

    auto *caps = new QWidget;
    auto *cr = row(caps, 8);
    for (const QString &key : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                               keys(Qt::CTRL | Qt::SHIFT | Qt::Key_T), keys(Qt::CTRL | Qt::ALT | Qt::Key_G)})
        cr->addWidget(new KeyCap(key));
    v->addWidget(caps);

    auto *glyphs = new QWidget;
    auto *grid = new QGridLayout(glyphs);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    int r = 0;
    for (GlyphKind kind : allCases<GlyphKind>()) {
        grid->addWidget(text(rawValue(kind), TextStyle::label), r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        // Column 0 holds the kind's name, so the glyphs start at column 1.
        int c = 1;
        for (ProjectHue hue : allCases<ProjectHue>())
            grid->addWidget(new ProjectGlyph(kind, hue, 16), r, c++, Qt::AlignCenter);
        ++r;
    }
    // Column 9 takes the spare width. It stays clear of glyphs with up to eight hues, which fill
    // columns 1 to 8; more hues need a higher number here.
    grid->setColumnStretch(9, 1);
    v->addWidget(glyphs);

    auto *buttons = new QWidget;
    auto *br = row(buttons, 12);
    auto *keep = new GlassButton(tr("Keep this one"), GlassButton::Style::glass);
    keep->setControlSize(GlassButton::ControlSize::large);
    auto *kept = new GlassButton(tr("Kept"), GlassButton::Style::prominentGlass);
    kept->setControlSize(GlassButton::ControlSize::large);
    br->addWidget(keep);
    br->addWidget(kept);
    br->addWidget(new GlassButton(tr("Undo"), GlassButton::Style::borderless));
    v->addWidget(buttons);
    return w;
}

// Builds a tile and its edge as separate widgets: the tile is returned for the caller's layout,
// while the edge becomes a child of host. The status is an int that must hold a valid Status
// value, as it is cast back unchecked. Both out pointers may be null.
QWidget *GalleryView::sampleTile(const QString &title, int status, bool isSelected, double seed, QWidget *host,
                                 QLabel **titleOut, TileEdge **edgeOut)
{
    auto *tile = new Canvas(paintTile, QSize(300, 200));
    // Undoes the setting made by Canvas, so that the tile and its header receive mouse events.
    tile->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto *header = new QWidget(tile);
    // Placed by hand because the tile has no layout. The width repeats the tile's fixed 300 and
    // has to change with it.
    header->setGeometry(0, 0, 300, int(Metrics::tileHeaderHeight));
    auto *hr = row(header, 8);
    hr->setContentsMargins(12, 0, 12, 0);
    auto *dot = new StatusDot(Status(status), Metrics::statusDot, false);
    hr->addWidget(dot);
    QLabel *label = text(title, TextStyle::bodyStrong);
    hr->addWidget(label);
    hr->addStretch(1);
    auto *edge = new TileEdge(Status(status), isSelected, seed, host);
    // Laid over the tile once the page is assembled and the tile's ancestors are known.
    edge->setProperty("galleryTile", QVariant::fromValue(static_cast<QObject *>(tile)));
    // The constructor goes through this list to attach the edges; one that is not in it would
    // never get its tile.
    m_edges << edge;
    if (titleOut)
        *titleOut = label;
    if (edgeOut)
        *edgeOut = edge;
    // The sample is recognised by its title. The same text stands in tileEdgeSamples(), both in
    // the table and in the comparison there, so all of them have to change together.
    if (title == QStringLiteral("Working, then asks"))
        m_askingDot = dot;
    return tile;
}

QWidget *GalleryView::tileEdgeSamples()
{
    auto *w = new QWidget;
    auto *v = stack(w, 16);
    // One tile's title, state, selection and seed. The samples that are working have different
    // seeds, and the others have 0.
    struct Sample {
        QString title;
        Status status;
        bool selected;
        double seed;
    };
    const QList<QList<Sample>> rows{
        {{QStringLiteral("Idle"), Status::idle, false, 0},
         {QStringLiteral("Working"), Status::working, false, 0.1},
         {QStringLiteral("Needs you"), Status::needsYou, false, 0}},
        {{QStringLiteral("Selected"), Status::done, true, 0},
         {QStringLiteral("Selected, working"), Status::working, true, 0.6},
         {QStringLiteral("Working, then asks"), Status::working, false, 0.35}},
    };
    // The edges live in the gallery's column, so their glow is not clipped by the rows.
    QWidget *host = m_column;
    for (const QList<Sample> &samples : rows) {
        auto *line = new QWidget;
        auto *lr = row(line, 8);
        for (const Sample &s : samples) {
            QLabel *label = nullptr;
            TileEdge *edge = nullptr;
            lr->addWidget(sampleTile(s.title, int(s.status), s.selected, s.seed, host, &label, &edge));
            if (s.title == QStringLiteral("Working, then asks")) {
                m_askingTitle = label;
                m_askingEdge = edge;
            }
        }
        v->addWidget(line);
    }
    auto *control = new QWidget;
    auto *cr = row(control, 16);
    m_ask = new GlassButton(tr("Ask for input"), GlassButton::Style::glass);
    // Switches the asking tile between working and needing input. Title, dot and edge are changed
    // together, so the tile does not show two states at once.
    connect(m_ask, &QAbstractButton::clicked, this, [this] {
        m_isAsking = !m_isAsking;
        m_ask->setText(m_isAsking ? tr("Back to work") : tr("Ask for input"));
        m_ask->updateGeometry();
        // Renaming the label does not affect the title comparisons, which use the table's text and
        // run only while the page is built.
        m_askingTitle->setText(m_isAsking ? QStringLiteral("Asked for input") : QStringLiteral("Working, then asks"));
        const Status status = m_isAsking ? Status::needsYou : Status::working;
        // The cast is unchecked and relies on sampleTile() having stored a StatusDot here, which
        // it does for the sample with this title.
        static_cast<StatusDot *>(m_askingDot)->setStatus(status);
        m_askingEdge->setStatus(status);
    });
    cr->addWidget(m_ask);
    cr->addWidget(caption(QStringLiteral("edge"),
                          QStringLiteral("1 pt hairline, 2 pt selected or needs you; light 400 pt/s; glow 6 pt, 0.9 → 0.45")));
    v->addWidget(control);
    return w;
}

} // namespace lindric
