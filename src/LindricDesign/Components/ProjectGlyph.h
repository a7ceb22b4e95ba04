#pragma once

#include "LindricDesign/Components/GlyphKind.h"
#include "LindricDesign/Tokens/Status.h"

#include <QWidget>

namespace lindric {

// A project's kind as a symbol in the project's hue, filling a size × size square.
class ProjectGlyph : public QWidget {
    Q_OBJECT
public:
    ProjectGlyph(GlyphKind kind, ProjectHue hue, double size, QWidget *parent = nullptr);

    GlyphKind kind() const { return m_kind; }
    ProjectHue hue() const { return m_hue; }
    double side() const { return m_size; }
    void setKind(GlyphKind kind);
    void setHue(ProjectHue hue);

    QSize sizeHint() const override;

    // The symbol is set as text of 0.875 × size.
    static double symbolFontSize(double size) { return 0.875 * size; }
    static void paint(QPainter &painter, const QRectF &rect, GlyphKind kind, ProjectHue hue, double size,
                      const Look &look);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    GlyphKind m_kind;
    ProjectHue m_hue;
    double m_size;
};

} // namespace lindric
