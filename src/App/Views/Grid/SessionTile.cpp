/*
 * Draws one card of the grid and keeps its parts in step with the model. Library, settings and
 * theme signals go through scheduleRefresh, which joins them into one refresh on the next turn,
 * while a hover change calls refresh directly. refresh looks up the idea and its session, works
 * out selection and background colour, and pushes the results down to the header, terminal and
 * edge. Painting uses only the cached colour, so a new one appears once refresh has stored it.
 */
#include "App/Views/Grid/SessionTile.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Grid/TileHeader.h"
#include "App/Views/Terminal/SessionTerminal.h"
#include "LindricDesign/Components/TileEdge.h"
#include "LindricDesign/Tokens/Shapes.h"
#include "LindricDesign/Tokens/Theme.h"
#include "Platform/Defaults/Defaults.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace lindric {

SessionTile::SessionTile(Library *library, const QUuid &ideaID, bool showsProject, QWidget *edgeHost,
                         QWidget *parent)
    : QWidget(parent), m_library(library), m_ideaID(ideaID), m_showsProject(showsProject)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new TileHeader(library, ideaID, this);
    m_terminal = new SessionTerminal(library, ideaID, this);
    // paintEvent fills the whole card with the terminal's colour, so the terminal leaves its own
    // background out.
    m_terminal->setPaintsBackground(false);
    column->addWidget(m_header);
    column->addWidget(m_terminal, 1);

    // A stable place along the outline for this idea's light to start from.
    const double seed = double(uchar(ideaID.toRfc4122().at(0))) / 256.0;
    // The seed is the first byte of the id over 256, so it stays in [0, 1): a first byte of 64
    // gives 0.25.
    m_edge = new TileEdge(Status::idle, false, seed);
    m_edge->setTile(this, edgeHost);

    if (library) {
        for (auto signal : {&Library::scopeChanged, &Library::projectsChanged, &Library::selectedIdeaIDsChanged,
                            &Library::draftChanged, &Library::remoteControlWaitingChanged, &Library::sessionsChanged})
            connect(library, signal, this, &SessionTile::scheduleRefresh);
    }
    // The signal carries whichever key changed. This one matters because the header falls back to
    // it for ideas without a remote control choice of their own.
    connect(&Defaults::standard(), &Defaults::changed, this, [this](const QString &key) {
        if (key == SettingsKey::remoteControl)
            scheduleRefresh();
    });
    connect(&Theme::shared(), &Theme::changed, this, &SessionTile::scheduleRefresh);
    refresh();
}

SessionTile::~SessionTile()
{
    // m_edge is a QPointer: if the edge has already been destroyed elsewhere it reads null, and
    // the delete does nothing.
    delete m_edge;
}

void SessionTile::setShowsProject(bool showsProject)
{
    if (m_showsProject == showsProject)
        return;
    m_showsProject = showsProject;
    scheduleRefresh();
}

void SessionTile::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    // Hover skips the queue so the header's buttons follow the pointer at once.
    refresh();
}

void SessionTile::scheduleRefresh()
{
    m_next.request();
}

void SessionTile::refresh()
{
    if (!m_library)
        return;
    // The session is looked up on each refresh and before the early return below, so m_session is
    // updated even when the idea is no longer stored.
    m_session.follow(m_library->session(m_ideaID));
    const std::optional<Idea> idea = m_library->storedIdea(m_ideaID);
    // Without an idea or session the tile keeps what it last showed, including m_selected and the
    // colour.
    if (!idea || !m_session)
        return;

    const auto selected = m_library->selectedIdea();
    m_selected = selected && selected->id == m_ideaID && !m_library->draft();

    const QColor background = m_session->terminal().backgroundColor();
    // The card is drawn again only when its colour changed: a draft's every
    // keystroke refreshes each tile, and redrawing nine whole tiles (their
    // terminals with them) for nothing would cost a frame each time.
    if (background != m_background) {
        m_background = background;
        update();
    }
    Theme::setScheme(m_header, isDark(background) ? Theme::Scheme::dark : Theme::Scheme::light);
    // Selection counts like hover here, so the selected tile keeps its buttons after the pointer
    // leaves.
    m_header->refresh(*idea, m_session, m_showsProject, m_hovering || m_selected);
    m_terminal->setTakesFocus(m_selected);
    if (m_edge) {
        m_edge->setStatus(toStatus(m_session->status()));
        m_edge->setSelected(m_selected);
    }
}

void SessionTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Until a refresh has found a session there is no stored colour, and the palette's base colour
    // stands in.
    const QColor background = m_background.isValid() ? m_background : palette().color(QPalette::Base);
    p.fillPath(Shapes::card().path(QRectF(rect())), background);
}

void SessionTile::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void SessionTile::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

} // namespace lindric
