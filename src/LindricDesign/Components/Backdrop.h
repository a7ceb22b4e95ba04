#pragma once

#include "LindricDesign/Tokens/Palette.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace lindric {

// The window backdrop: the window background washed with a tint through a
// soft 3 × 3 mesh gradient (stronger in the dark appearance), under a faint
// grid of dots 24 px apart. Both layers are cached; the widget takes no input.
class Backdrop : public QWidget {
    Q_OBJECT
public:
    explicit Backdrop(const QColor &tint, QWidget *parent = nullptr);

    QColor tint() const { return m_tint; }
    void setTint(const QColor &tint);

    // The tint strength: 0.22 in the dark appearance, 0.1 otherwise.
    static double strength(bool dark) { return dark ? 0.22 : 0.1; }
    // The dot grid's opacity: 0.07 in the dark appearance, 0.06 otherwise.
    static double dotOpacity(bool dark) { return dark ? 0.07 : 0.06; }
    // The mesh evaluated into a small image of the given size.
    static QImage mesh(const QColor &tint, const Look &look, QSize size);
    // The centres of the dots of a grid of the given size.
    static QList<QPointF> dotCentres(QSizeF size);
    // Paints the whole backdrop (uncached) into rect.
    static void paint(QPainter &painter, const QRectF &rect, const QColor &tint, const Look &look);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QColor m_tint;
    // Caches, rebuilt when the look, tint, size or pixel ratio change.
    Look m_meshLook;
    QColor m_meshTint;
    QImage m_mesh;
    QPixmap m_scaled;
    QPixmap m_dots;
    Look m_dotsLook;
};

} // namespace lindric
