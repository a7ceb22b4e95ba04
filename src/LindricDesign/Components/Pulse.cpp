/*
 * Fades a widget down and up in a loop while it is active and visible. Activation, show and hide
 * events and theme changes all lead to update, which decides whether the animation runs or a fixed
 * opacity is shown. Each opacity goes through show, which hands it to the apply callback or,
 * without one, to a graphics opacity effect on the target.
 */
#include "LindricDesign/Components/Pulse.h"

#include "LindricDesign/Tokens/Motion.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

namespace lindric {

namespace {
constexpr const char *kPulseProperty = "lindricPulse";
}

// Eased in two halves: 1 at the start, pulseLow at half a period and 1 again at its end. Negative
// times count as 0, later ones wrap around.
double Pulse::opacityAt(double seconds)
{
    static const QEasingCurve ease = Motion::easeInOutCurve();
    const double half = Motion::pulsePeriod / 2;
    double t = std::fmod(std::max(0.0, seconds), Motion::pulsePeriod);
    if (t < half)
        return 1 + (Motion::pulseLow - 1) * ease.valueForProgress(t / half);
    return Motion::pulseLow + (1 - Motion::pulseLow) * ease.valueForProgress((t - half) / half);
}

Pulse::Pulse(QWidget *target, std::function<void(double)> apply)
    : QObject(target), m_target(target), m_apply(std::move(apply))
{
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(Motion::pulsePeriod);
    m_animation->setDuration(int(std::lround(Motion::pulsePeriod * 1000)));
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { show(opacityAt(v.toDouble())); });
    connect(&Theme::shared(), &Theme::changed, this, &Pulse::update);
    if (target)
        target->installEventFilter(this);
}

Pulse::~Pulse() = default;

Pulse *Pulse::of(QWidget *target)
{
    // Finds only a Pulse made by the pulse function, which stores the property; one constructed
    // directly gives null here.
    return target ? target->property(kPulseProperty).value<Pulse *>() : nullptr;
}

void Pulse::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    update();
}

bool Pulse::isBreathing() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

bool Pulse::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        update();
    return QObject::eventFilter(watched, event);
}

void Pulse::update()
{
    // The order matters: inactive wins and restores full opacity, then reduced motion holds a
    // fixed one, and only after that does visibility count.
    const bool onScreen = m_target && m_target->isVisible();
    if (!m_active) {
        m_animation->stop();
        show(1);
    } else if (Theme::shared().reduceMotion()) {
        m_animation->stop();
        show(Motion::reducedMotionDotOpacity);
    } else if (onScreen) {
        // Starts only when not running, so a theme change does not throw a breathing widget back
        // to the beginning.
        if (m_animation->state() != QAbstractAnimation::Running) {
            m_animation->start();
            show(1);
        }
    } else {
        // Hidden but still active: the timer work ends, and the next show event starts the cycle
        // again.
        m_animation->stop();
    }
}

void Pulse::show(double opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    if (m_apply) {
        m_apply(opacity);
        return;
    }
    if (!m_target)
        return;
    if (opacity >= 1) {
        // Passing null also deletes the installed effect; the next opacity below 1 creates a new
        // one.
        m_target->setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_target->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_target);
        m_target->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

void pulse(QWidget *widget, bool isActive)
{
    if (!widget)
        return;
    Pulse *p = Pulse::of(widget);
    if (!p) {
        // Switching off a widget that never pulsed creates nothing.
        if (!isActive)
            return;
        // The widget becomes the parent and owns the Pulse, and the property lets later calls
        // reuse it.
        p = new Pulse(widget);
        widget->setProperty(kPulseProperty, QVariant::fromValue(p));
    }
    p->setActive(isActive);
}

} // namespace lindric
