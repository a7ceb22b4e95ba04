#pragma once
// One cell of the session grid: a rounded card in the terminal's own colour
// holding the idea's header above its live terminal, outlined by the tile edge
// that carries the status light. Selected when its idea is the Library's
// selected idea and no draft is open; the selected tile's terminal takes the
// keyboard.
//
// Main thread. The grid makes one tile per idea and moves it between rows
// instead of rebuilding it. Reads the Library and the idea's IdeaSession by
// observation, coalesced into one refresh on the next turn.

#include "LindricDesign/Components/TileEdge.h"

#include "App/Views/FollowedSession.h"
#include "App/Views/NextTurn.h"

#include <QColor>
#include <QPointer>
#include <QUuid>
#include <QWidget>

namespace lindric {

class IdeaSession;
class Library;
class SessionTerminal;
class TileHeader;

class SessionTile : public QWidget {
    Q_OBJECT
public:
    SessionTile(Library *library, const QUuid &ideaID, bool showsProject, QWidget *edgeHost,
                QWidget *parent = nullptr);
    ~SessionTile() override;

    QUuid ideaID() const { return m_ideaID; }
    void setShowsProject(bool showsProject);

    bool isSelected() const { return m_selected; }
    bool isHovering() const { return m_hovering; }
    // The grid recomputes hover from the pointer after a re-layout.
    void setHovering(bool hovering);

    TileHeader *header() const { return m_header; }
    SessionTerminal *terminal() const { return m_terminal; }
    TileEdge *edge() const { return m_edge; }

    // Reads the idea and its session now (also done on the next turn after any change).
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void scheduleRefresh();

    QPointer<Library> m_library;
    QUuid m_ideaID;
    bool m_showsProject = false;
    bool m_selected = false;
    bool m_hovering = false;
    NextTurn m_next{this, [this] { refresh(); }};
    FollowedSession m_session{this, m_next,
                              {&IdeaSession::statusChanged, &IdeaSession::resultChanged,
                               &IdeaSession::isPreparingChanged, &IdeaSession::runningRemoteControlChanged,
                               &IdeaSession::isRunningChanged}};
    TileHeader *m_header = nullptr;
    SessionTerminal *m_terminal = nullptr;
    QPointer<TileEdge> m_edge;
    QColor m_background;  // the card's colour as last drawn: the terminal's
};

} // namespace lindric
