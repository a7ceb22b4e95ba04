/*
 * Keeps one tile per idea plus an optional draft cell, and places them by a pure geometry
 * function. Changes to the list, the draft or the sessions only request a layout, so several in
 * one turn cost one pass; a resize of the grid itself lays out at once. A pass first matches the
 * tiles to the ideas, then collects the cells that show, computes their geometry, sizes the
 * scrolled content and moves the widgets.
 */
#include "App/Views/Grid/SessionGrid.h"

#include "App/Views/Composer/DraftTile.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Grid/SessionTile.h"
#include "LindricDesign/Tokens/Metrics.h"
#include "LindricDesign/Tokens/Tiling.h"

#include <QCursor>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace lindric {

namespace {
constexpr double kPadding = 8;
constexpr double kGap = 8;
} // namespace

SessionGrid::SessionGrid(Library *library, QWidget *parent) : QScrollArea(parent), m_library(library)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The layout pass sizes the content itself, as its height may have to exceed the viewport's.
    setWidgetResizable(false);
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    setWidget(m_content);
    viewport()->setAutoFillBackground(false);
    viewport()->installEventFilter(this);

    if (library) {
        connect(library, &Library::draftChanged, this, [this] {
            // Only opening or closing a draft changes the cells; its text does not.
            const bool hasDraft = m_library && m_library->draft().has_value();
            if (hasDraft != m_hadDraft)
                scheduleLayout();
        });
        connect(library, &Library::sessionsChanged, this, &SessionGrid::scheduleLayout);
    }
}

SessionGrid::~SessionGrid()
{
    // Tiles go first, so each hands its terminal view to the parking widget
    // before the content (and the edges above the tiles) are destroyed.
    qDeleteAll(m_tiles);
    m_tiles.clear();
}

void SessionGrid::setIdeas(const std::vector<Idea> &ideas, bool showsProject)
{
    const bool same = ideas == m_ideas && showsProject == m_showsProject;
    m_ideas = ideas;
    m_showsProject = showsProject;
    if (!same)
        scheduleLayout();
}

void SessionGrid::setDraftFactory(DraftFactory factory)
{
    m_draftFactory = std::move(factory);
    // Only the old cell goes here; the next layout makes the new one if the library still has a
    // draft.
    delete m_draft;
    m_draft = nullptr;
    scheduleLayout();
}

SessionGrid::Geometry SessionGrid::layout(int n, double columnWidth, double width, double height)
{
    Geometry g;
    if (n <= 0)
        return g;
    g.columns = Tiling::columns(n, columnWidth - 2 * kPadding, kGap);
    // Rounds up, so 5 cells in 2 columns take 3 rows.
    g.rows = (n + g.columns - 1) / g.columns;
    // The rows + 1 gaps stand for the gaps between rows plus the padding above and below, which
    // works because padding and gap are equal. A height of 616 with 2 rows gives (616 - 24) / 2 =
    // 296 each, and the content height below comes back to 16 + 592 + 8 = 616, unless the minimum
    // height is larger and makes it overflow.
    const double shared = (height - kGap * (g.rows + 1)) / std::max(g.rows, 1);
    g.rowHeight = std::max(shared, Metrics::tileMinHeight);
    g.tileWidth = std::max(0.0, (width - 2 * kPadding - kGap * (g.columns - 1)) / g.columns);
    g.contentHeight = 2 * kPadding + g.rows * g.rowHeight + (g.rows - 1) * kGap;
    for (int i = 0; i < n; ++i) {
        const int row = i / g.columns;
        const int column = i % g.columns;
        g.cells.emplace_back(kPadding + column * (g.tileWidth + kGap), kPadding + row * (g.rowHeight + kGap),
                             g.tileWidth, g.rowHeight);
    }
    return g;
}

void SessionGrid::scheduleLayout()
{
    m_next.request();
}

void SessionGrid::syncTiles()
{
    QHash<QUuid, SessionTile *> keep;
    for (const Idea &idea : m_ideas) {
        // Taking a tile out of the old table marks it as kept, so whatever is left there after the
        // loop belongs to ideas no longer listed and is deleted.
        SessionTile *tile = m_tiles.take(idea.id);
        if (!tile)
            tile = new SessionTile(m_library, idea.id, m_showsProject, m_content, m_content);
        tile->setShowsProject(m_showsProject);
        keep.insert(idea.id, tile);
    }
    qDeleteAll(m_tiles);
    m_tiles = keep;

    const bool hasDraft = m_library && m_library->draft().has_value();
    // Remembers what this layout was built for; the draftChanged handler compares against it to
    // ignore edits to the text.
    m_hadDraft = hasDraft;
    if (hasDraft && !m_draft) {
        m_draft = m_draftFactory ? m_draftFactory(m_content) : new DraftTile(m_library, std::nullopt, m_content);
        // Makes the content the parent even if a factory ignored the one it was given, so the cell
        // scrolls with the tiles and is destroyed with them.
        m_draft->setParent(m_content);
    } else if (!hasDraft && m_draft) {
        delete m_draft;
        m_draft = nullptr;
    }
}

void SessionGrid::relayout()
{
    syncTiles();
    ++m_layouts;
    // Cells: the ideas with a live session (an idea without one draws nothing),
    // then the draft.
    std::vector<QWidget *> cells;
    for (const Idea &idea : m_ideas) {
        SessionTile *tile = m_tiles.value(idea.id);
        const bool live = m_library && m_library->session(idea.id);
        tile->setVisible(live);
        if (live)
            cells.push_back(tile);
    }
    if (m_draft)
        cells.push_back(m_draft);

    const double fullWidth = width();
    const double height = viewport()->height();
    Geometry g = layout(int(cells.size()), fullWidth, fullWidth, height);
    // Rows that overflow share the width beside the scroll bar; the columns stay.
    const bool overflows = g.contentHeight > height + 0.5;
    if (overflows) {
        const double beside = fullWidth - verticalScrollBar()->sizeHint().width();
        // The column width is still the full width, so columns and rows come out as before and
        // only the tiles get narrower.
        g = layout(int(cells.size()), fullWidth, beside, height);
    }
    const int contentWidth = int(overflows ? fullWidth - verticalScrollBar()->sizeHint().width() : fullWidth);
    m_content->resize(contentWidth, int(std::ceil(overflows ? g.contentHeight : height)));
    for (size_t i = 0; i < cells.size(); ++i) {
        const QRectF r = g.cells[i];
        // Rounds the edges, not the sizes, so that gaps stay even. In 1000 px with 3 columns a
        // tile is 322.67 wide: the edges 8 to 330.67, 338.67 to 661.33 and 669.33 to 992 become
        // widths of 323, 322 and 323 with exactly 8 between them.
        cells[i]->setGeometry(QRect(int(std::round(r.x())), int(std::round(r.y())),
                                    int(std::round(r.right()) - std::round(r.x())),
                                    int(std::round(r.bottom()) - std::round(r.y()))));
        // A widget added to a parent that is already visible stays hidden until shown, which
        // matters for a new draft cell.
        cells[i]->show();
    }
    // Hover follows the pointer, not the tile that happened to be there before.
    const QPoint pointer = m_content->mapFromGlobal(QCursor::pos());
    for (SessionTile *tile : std::as_const(m_tiles))
        tile->setHovering(tile->isVisible() && tile->geometry().contains(pointer) && underMouse());
}

void SessionGrid::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    relayout();
}

bool SessionGrid::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport can change size without the grid doing so, as when the scroll bar appears; this
    // waits for the next turn instead of laying out in the middle of that change.
    if (watched == viewport() && event->type() == QEvent::Resize)
        scheduleLayout();
    return QScrollArea::eventFilter(watched, event);
}

} // namespace lindric
