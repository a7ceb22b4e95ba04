#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QVariantAnimation;
class QWidget;

namespace lindric {

// The breathing pulse of a view: while active and on screen its opacity moves
// from 1 down to Motion::pulseLow and back, each half over Motion::pulsePeriod / 2
// with an ease in-out curve; with Reduce Motion on it stays at
// Motion::reducedMotionDotOpacity; inactive, it is at full opacity.
class Pulse : public QObject {
    Q_OBJECT
public:
    // Pulses target. Without an apply callback the opacity is applied through a
    // graphics opacity effect on the target; with one, the target paints it itself.
    explicit Pulse(QWidget *target, std::function<void(double)> apply = {});
    ~Pulse() override;

    // The Pulse attached to a widget by pulse(), if any.
    static Pulse *of(QWidget *target);

    void setActive(bool active);
    bool isActive() const { return m_active; }
    // The opacity shown now.
    double opacity() const { return m_opacity; }
    // Whether the breathing animation runs (active, on screen, motion not reduced).
    bool isBreathing() const;

    // The opacity of a breath, seconds after it began.
    static double opacityAt(double seconds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();
    void show(double opacity);

    QPointer<QWidget> m_target;
    std::function<void(double)> m_apply;
    QVariantAnimation *m_animation = nullptr;
    bool m_active = false;
    double m_opacity = 1;
};

// Makes a widget breathe while isActive is true (see Pulse).
void pulse(QWidget *widget, bool isActive);

} // namespace lindric
