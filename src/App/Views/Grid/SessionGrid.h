#pragma once
// The sessions of a list of ideas as tiles of equal size in balanced rows and
// columns that fill the space given, each tile with its header and live
// terminal; while a new session is being composed, the draft's tile takes the
// last cell. Rows are never lower than the minimum tile height: below that the
// grid scrolls vertically. Columns follow from the full width alone, so a
// scroll bar appearing never changes them.
//
// Main thread. One SessionTile per idea, kept and moved (never rebuilt) when
// the rows change; tiles of ideas that leave the list are deleted (their
// terminal views go to the parking widget). Lays out again when the list, the
// draft or the sessions change, coalesced to the next turn; never on a
// keystroke in the draft.

#include "LindricCore/Records.h"

#include <QHash>
#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QUuid>

#include <functional>
#include <vector>

namespace lindric {

class Library;
class SessionTile;

class SessionGrid : public QScrollArea {
    Q_OBJECT
public:
    explicit SessionGrid(Library *library, QWidget *parent = nullptr);
    ~SessionGrid() override;

    // The ideas to show, in order, and whether tiles name their project.
    void setIdeas(const std::vector<Idea> &ideas, bool showsProject);

    // What the draft cell holds; without a factory, the composer's DraftTile. The grid owns what the factory makes.
    using DraftFactory = std::function<QWidget *(QWidget *parent)>;
    void setDraftFactory(DraftFactory factory);

    // The geometry of one layout, in the content's coordinates.
    struct Geometry {
        int columns = 0;
        int rows = 0;
        double rowHeight = 0;
        double tileWidth = 0;
        double contentHeight = 0;
        std::vector<QRectF> cells; // one per cell, in order
    };
    // The layout of n cells in a space of width × height (columns from
    // columnWidth, the full width; tiles from width, what is left beside a
    // scroll bar).
    static Geometry layout(int n, double columnWidth, double width, double height);

    SessionTile *tile(const QUuid &ideaID) const { return m_tiles.value(ideaID); }
    QWidget *draftCell() const { return m_draft; }
    int layoutCount() const { return m_layouts; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleLayout();
    void relayout();
    void syncTiles();

    QPointer<Library> m_library;
    std::vector<Idea> m_ideas;
    bool m_showsProject = false;
    QWidget *m_content = nullptr;
    QHash<QUuid, SessionTile *> m_tiles;
    QWidget *m_draft = nullptr;
    DraftFactory m_draftFactory;
    NextTurn m_next{this, [this] { relayout(); }};
    bool m_hadDraft = false;
    int m_layouts = 0;
};

} // namespace lindric
