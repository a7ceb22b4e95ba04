/*
 * Shows a status as a dot and keeps its breathing in step with that status. The setters ignore an
 * unchanged value; otherwise they store it and call refresh(), which switches the Pulse on or off
 * and sets the accessible name. The callback given to the Pulse only schedules a repaint, and
 * paintEvent() then asks the Pulse for the opacity.
 */
#include "LindricDesign/Components/StatusDot.h"

#include "LindricDesign/Components/Pulse.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QPainter>

#include <cmath>

namespace lindric {

StatusDot::StatusDot(Status status, double size, bool pulses, QWidget *parent)
    : QWidget(parent), m_status(status), m_size(size), m_pulses(pulses)
{
    m_pulse = new Pulse(this, [this](double o) {
        m_opacity = o;
        QWidget::update();
    });
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Rounded up so that a fractional size still fits: 7.5 gives a side of 8.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    refresh();
}

void StatusDot::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    refresh();
    update();
}

void StatusDot::setPulses(bool pulses)
{
    if (pulses == m_pulses)
        return;
    m_pulses = pulses;
    refresh();
}

double StatusDot::opacity() const
{
    return m_pulse->opacity();
}

void StatusDot::refresh()
{
    m_pulse->setActive(m_status == Status::working && m_pulses);
    setAccessibleName(word(m_status));
}

QSize StatusDot::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void StatusDot::paint(QPainter &painter, const QRectF &rect, Status status, double size, const Look &look,
                      double opacity)
{
    const QRectF dot(rect.center().x() - size / 2, rect.center().y() - size / 2, size, size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplied in, so a fade the caller has already set on the painter is kept.
    painter.setOpacity(painter.opacity() * opacity);
    const QColor c = color(status, look);
    if (status == Status::idle) {
        const double lw = Metrics::idleRing;
        painter.setPen(QPen(c, lw));
        painter.setBrush(Qt::NoBrush);
        // A pen straddles its path; pulling the ellipse in by half the line keeps the ring within
        // the dot's size.
        painter.drawEllipse(dot.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(c);
        painter.drawEllipse(dot);
    }
    painter.restore();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QRectF(rect()), m_status, m_size, Theme::look(this), m_pulse->opacity());
}

} // namespace lindric
