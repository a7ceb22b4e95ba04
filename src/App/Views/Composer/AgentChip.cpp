/*
 * Paints a capsule behind a name label and a key cap and fades it as the chip is chosen or
 * released. setChosen() flips m_chosen at once, while m_capsule, the opacity that paintEvent()
 * draws, follows through the animation. The name, its font and the chosen flag also decide
 * leastWidth(), the limit for a bar that is short of room.
 */
#include "App/Views/Composer/AgentChip.h"

#include "LindricDesign/Components/ElidedLabel.h"
#include "LindricDesign/Components/KeyCap.h"
#include "LindricDesign/Tokens/Motion.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Spacing.h"
#include "LindricDesign/Tokens/TextStyle.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace lindric {

AgentChip::AgentChip(AgentKind agent, const QString &key, QWidget *parent) : QAbstractButton(parent), m_agent(agent)
{
    // A click chooses the agent and leaves the caret in the composer.
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(leadingPadding, 0, trailingPadding, 0);
    row->setSpacing(int(Spacing::xs));
    m_name = new ElidedLabel(this);
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    textStyle(m_name, TextStyle::body);
    row->addWidget(m_name, 0, Qt::AlignVCenter);
    m_keyCap = new KeyCap(key, this);
    m_keyCap->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_keyCap, 0, Qt::AlignVCenter);

    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(Motion::select().durationMs());
    m_animation->setEasingCurve(Motion::select().curve);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // The spring overshoots; an opacity stays within its range.
        m_capsule = std::clamp(value.toDouble(), 0.0, 1.0);
        update();
    });

    // Run after the label exists, since it writes the name there.
    setAgent(agent);
}

void AgentChip::setAgent(AgentKind agent)
{
    m_agent = agent;
    const QString name = displayName(agent);
    // Compares the label's text, not m_agent: the constructor has already set m_agent, so testing
    // that would leave a new chip without a name.
    if (m_name->text() == name)
        return;
    m_name->setText(name);
    setText(name);
    setAccessibleName(name);
    setToolTip(tr("Use %1 for this session").arg(name));
}

QString AgentChip::key() const
{
    return m_keyCap->key();
}

void AgentChip::setChosen(bool chosen)
{
    // Repeating the same choice must not restart a transition under way.
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    textStyle(m_name, chosen ? TextStyle::bodyStrong : TextStyle::body);
    // In a bar short of room the other chips give way; the chosen one stays whole.
    setSizePolicy(chosen ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Fixed);
    const double target = chosen ? 1 : 0;
    // Needed for a hidden chip too, or a running animation would overwrite the value set below.
    m_animation->stop();
    if (isVisible()) {
        // Starts from the opacity drawn now, so a chip released at 0.4 fades from 0.4 to 0 without
        // a jump.
        m_animation->setStartValue(m_capsule);
        m_animation->setEndValue(target);
        m_animation->start();
    } else {
        m_capsule = target;
        update();
    }
}

int AgentChip::leastWidth() const
{
    const int whole = sizeHint().width();
    if (m_chosen)
        return whole;
    const QString name = m_name->text();
    const int shortened = m_name->fontMetrics().horizontalAdvance(name.left(leastNameCharacters) + QChar(0x2026));
    // Takes off only what shortening the name saves: with a whole width of 120, a name of 70 and a
    // shortened one of 30, the result is 80. A short name can be narrower than its cut form with
    // the ellipsis; max() then keeps the whole width.
    return whole - std::max(0, m_name->sizeHint().width() - shortened);
}

bool AgentChip::hitButton(const QPoint &pos) const
{
    // Tests the pixel's centre, so (0, 0) is checked as (0.5, 0.5), which lies outside the rounded
    // end and is not a hit.
    return Shapes::capsule(QRectF(rect())).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void AgentChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    if (m_capsule > 0) {
        QColor fill = Theme::color(this, SemanticColor::label);
        // At full opacity the fill has an alpha of 0.1; halfway through the transition it has
        // 0.05.
        fill.setAlphaF(float(0.1 * m_capsule));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(Shapes::capsule(area));
    }
    if (hasFocus()) {
        QColor ring = Theme::color(this, SemanticColor::accent);
        ring.setAlphaF(0.5f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(Shapes::capsuleBorder(area, 2));
    }
}

} // namespace lindric
