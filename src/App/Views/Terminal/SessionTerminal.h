#pragma once
// One idea's live agent terminal as the grid tiles and the focus layout show
// it: the line saying what the agent needs from the user, the terminal itself
// (through a TerminalHost, 8 px inside the terminal's own colour), and a bar to
// start the agent again once it has stopped.
//
// A stored idea starts lazily: the first time this view is shown in a visible
// window while the idea's agent has not run yet in this run, the idea is
// activated (one turn later, so a half-made idea inside the Library's own
// signals is never launched). Hidden layouts start nothing.
//
// Main thread. Reads the Library and the idea's IdeaSession by observation,
// coalescing their signals into one refresh on the next turn; keeps only the
// idea's identifier and looks the idea up again each time.

#include "LindricCore/Records.h"

#include "App/Views/FollowedSession.h"
#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

class QLabel;

namespace lindric {

class GlassButton;
class IdeaSession;
class Library;
class TerminalHost;

class SessionTerminal : public QWidget {
    Q_OBJECT
public:
    SessionTerminal(Library *library, const QUuid &ideaID, QWidget *parent = nullptr);
    ~SessionTerminal() override;

    QUuid ideaID() const { return m_ideaID; }

    // This terminal is to have the keyboard (the tile's selection, the focus
    // layout's own wish); it takes it unless the user is typing elsewhere.
    void setTakesFocus(bool takesFocus);
    bool takesFocus() const { return m_takesFocus; }

    TerminalHost *host() const { return m_host; }
    // Whether it fills itself with the terminal's colour (off inside a tile,
    // which paints its own rounded card).
    void setPaintsBackground(bool paints);
    // Shown only while the agent has stopped (failed, or with something to say).
    bool showsRestartBar() const;
    QString restartText() const;
    // The orange line above the terminal; empty when hidden.
    QString needsYouText() const;

    // "<Agent> isn't running", the restart bar's text without a detail.
    static QString notRunningText(const QString &agentName);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRefresh();
    void refresh();
    void entered();
    void placeRestartBar();
    std::optional<Idea> idea() const;

    QPointer<Library> m_library;
    QUuid m_ideaID;
    bool m_takesFocus = false;
    NextTurn m_next{this, [this] { refresh(); }};
    FollowedSession m_session{this, m_next,
                              {&IdeaSession::statusChanged, &IdeaSession::detailChanged,
                               &IdeaSession::isRunningChanged, &IdeaSession::isPreparingChanged}};
    bool m_paintsBackground = true;

    QWidget *m_needsYou = nullptr;
    QLabel *m_needsYouIcon = nullptr;
    QLabel *m_needsYouText = nullptr;
    TerminalHost *m_host = nullptr;
    QWidget *m_restartBar = nullptr;
    QLabel *m_restartText = nullptr;
    GlassButton *m_startAgain = nullptr;
};

} // namespace lindric
