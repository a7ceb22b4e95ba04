/*
 * Draws a selectable tab with a status dot, which is a child widget, beside a title that the tab
 * paints itself. The setters ignore unchanged values and otherwise end in refresh, which brings
 * font, accessible texts, size and picture in line with the state. The same paddings, dot size and
 * gap feed sizeHint, minimumSizeHint and titleRect, so the layout and the painted title agree.
 */
#include "LindricDesign/Components/IdeaTab.h"

#include "LindricDesign/Components/StatusDot.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace lindric {

namespace {
constexpr double kPadding = 12;
constexpr double kGap = 8;
} // namespace

IdeaTab::IdeaTab(const QString &title, Status status, bool isSelected, QWidget *parent)
    : QAbstractButton(parent), m_title(title), m_status(status), m_selected(isSelected)
{
    // Has to exist before the first resize, since resizeEvent uses it unchecked. The tab is its
    // parent and deletes it.
    m_dot = new StatusDot(status, Metrics::statusDot, true, this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(int(Metrics::ideaTabHeight));
    setMaximumWidth(int(Metrics::ideaTabMaxWidth));
    setFocusPolicy(Qt::TabFocus);
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    refresh();
}

void IdeaTab::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    refresh();
}

void IdeaTab::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    // The dot keeps a status of its own, so it must be told as well.
    m_dot->setStatus(status);
    refresh();
}

void IdeaTab::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    refresh();
}

void IdeaTab::refresh()
{
    // shownTitle measures with font(), so setting the face here makes the title elide with the
    // same face it is painted in.
    setFont(TextStyles::font(m_selected ? TextStyle::bodyStrong : TextStyle::body));
    setAccessibleName(word(m_status) + QStringLiteral(", ") + m_title);
    setAccessibleDescription(m_selected ? tr("selected") : QString());
    updateGeometry();
    update();
}

QSize IdeaTab::sizeHint() const
{
    // Measure with the bold face so a tab does not change width when selected.
    const QFontMetricsF fm(TextStyles::font(TextStyle::bodyStrong));
    // With an 8 px dot and a 60 px title this is 12 + 8 + 8 + 60 + 12 = 100. A long title stops at
    // the maximum width and is elided when painted.
    const double w = kPadding + Metrics::statusDot + kGap + fm.horizontalAdvance(m_title) + kPadding;
    return {int(std::ceil(std::min(w, Metrics::ideaTabMaxWidth))), int(Metrics::ideaTabHeight)};
}

QSize IdeaTab::minimumSizeHint() const
{
    // Room for the dot and paddings but none for the title, so a crowded strip can shrink its tabs
    // this far.
    return {int(kPadding + Metrics::statusDot + kGap + kPadding), int(Metrics::ideaTabHeight)};
}

QRectF IdeaTab::titleRect() const
{
    const double x = kPadding + Metrics::statusDot + kGap;
    // In a tab narrower than its paddings and dot the width is clamped to 0 instead of going
    // negative.
    return QRectF(x, 0, std::max(0.0, width() - x - kPadding), height());
}

QString IdeaTab::shownTitle() const
{
    return QFontMetricsF(font()).elidedText(m_title, Qt::ElideRight, titleRect().width());
}

void IdeaTab::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    const int side = m_dot->width();
    // Centred by the dot's width, which serves as its height too: a side of 8 in a height of 28
    // puts it at y = 10.
    m_dot->move(int(kPadding), (height() - side) / 2);
}

bool IdeaTab::hitButton(const QPoint &pos) const
{
    // Tests the centre of the pixel, so clicks in the corners outside the capsule are not taken.
    return Shapes::capsule(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void IdeaTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme &theme = Theme::shared();
    const QRectF r(rect());
    if (m_selected) {
        QColor fill = theme.color(SemanticColor::label);
        fill.setAlphaF(0.1f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(Shapes::capsule(r));
    }
    if (m_status == Status::needsYou) {
        p.setPen(QPen(theme.color(SystemColor::orange), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(Shapes::capsuleBorder(r, 1.5));
    }
    // Painted after the orange outline, so a focused tab that needs the user shows the
    // half-transparent ring on top.
    if (hasFocus()) {
        QColor ring = Palette::accent(theme.look());
        ring.setAlphaF(0.5f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(Shapes::capsuleBorder(r, 2));
    }
    p.setPen(theme.color(SemanticColor::label));
    p.setFont(font());
    p.drawText(titleRect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownTitle());
}

} // namespace lindric
