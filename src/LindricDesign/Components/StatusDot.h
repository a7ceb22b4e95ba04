#pragma once

#include "LindricDesign/Tokens/Status.h"

#include <QWidget>

namespace lindric {

class Pulse;

// A session's status as a small dot: idle is a ring, every other status a filled
// circle in the status's colour; a working dot breathes when pulses is on.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    StatusDot(Status status, double size, bool pulses, QWidget *parent = nullptr);

    Status status() const { return m_status; }
    void setStatus(Status status);
    double diameter() const { return m_size; }
    bool pulses() const { return m_pulses; }
    void setPulses(bool pulses);
    // The opacity the dot is painted with now (1 unless it breathes or motion is reduced).
    double opacity() const;
    Pulse *pulse() const { return m_pulse; }

    QSize sizeHint() const override;

    // Paints a dot of a status into rect (the dot framed to size, centred).
    static void paint(QPainter &painter, const QRectF &rect, Status status, double size, const Look &look,
                      double opacity = 1);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    Status m_status;
    double m_size;
    bool m_pulses;
    Pulse *m_pulse;
    double m_opacity = 1;
};

} // namespace lindric
