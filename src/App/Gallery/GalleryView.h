#pragma once

#include <QScrollArea>

class QLabel;

namespace lindric {

class GlassButton;
class TileEdge;

// The design system at work: its type styles, colours, materials, spacing
// steps, corner shapes, animations and components in their states, each with
// a caption that names it and states its value. It reads no application data
// and keeps nothing; its few controls change only what it shows.
class GalleryView : public QScrollArea {
    Q_OBJECT
public:
    explicit GalleryView(QWidget *parent = nullptr);

    // The window's title and default size, for whoever opens it.
    static QString windowTitle() { return tr("Gallery"); }
    static QSize defaultSize() { return {1040, 820}; }

    // The interactive samples, for tests.
    GlassButton *expandButton() const { return m_expand; }
    QWidget *layoutBar() const { return m_bar; }
    QList<GlassButton *> segments() const { return m_segments; }
    int selectedSegment() const { return m_selected; }
    GlassButton *askButton() const { return m_ask; }
    QLabel *askingTitle() const { return m_askingTitle; }
    TileEdge *askingEdge() const { return m_askingEdge; }
    QList<TileEdge *> tileEdges() const { return m_edges; }
    // The padded column that holds every section.
    QWidget *column() const { return m_column; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *typeSamples();
    QWidget *colourSamples();
    QWidget *materialSamples();
    QWidget *spaceAndShapeSamples();
    QWidget *motionSamples();
    QWidget *componentSamples();
    QWidget *tileEdgeSamples();
    QWidget *sampleTile(const QString &title, int status, bool isSelected, double seed, QWidget *host,
                        QLabel **titleOut, TileEdge **edgeOut);
    void applyLook();

    QWidget *m_column = nullptr;
    bool m_expanded = false;
    GlassButton *m_expand = nullptr;
    QWidget *m_bar = nullptr;
    int m_selected = 0;
    QList<GlassButton *> m_segments;
    QWidget *m_segmentGroup = nullptr;
    bool m_isAsking = false;
    GlassButton *m_ask = nullptr;
    QLabel *m_askingTitle = nullptr;
    TileEdge *m_askingEdge = nullptr;
    QWidget *m_askingDot = nullptr;
    QList<TileEdge *> m_edges;
};

} // namespace lindric
