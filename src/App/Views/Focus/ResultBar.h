#pragma once
// The glass capsule along the bottom of the focus layout's result pane: the
// session's status dot and word, and while the session has a result its label,
// the ask-the-agent buttons for it, a lock that keeps the result on screen, a
// reload button and "Show in Files" (a file) or "Open in Browser" (an http or
// https address).
//
// Main thread. Made by the result pane with the pane's video link; reads the
// idea's IdeaSession by observation, coalesced into one refresh on the next
// turn. The ask buttons are made anew for each result (their saving state
// belongs to that result), kept while the result stays the same.

#include "LindricCore/Records.h"
#include "ResultKit/Target/ResultTarget.h"

#include "App/Views/FollowedSession.h"
#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace lindric {

class AskAgentButtons;
class ElidedLabel;
class GlassButton;
class IdeaSession;
class Library;
class StatusDot;
class VideoLink;

class ResultBar : public QWidget {
    Q_OBJECT
public:
    ResultBar(Library *library, const QUuid &ideaID, std::shared_ptr<VideoLink> video, QWidget *parent = nullptr);
    ~ResultBar() override;

    // Reads the session now (also done on the next turn after any change).
    void refresh();

    StatusDot *dot() const { return m_dot; }
    QString statusText() const;
    QString labelText() const;
    AskAgentButtons *askButtons() const { return m_ask; }
    GlassButton *lockButton() const { return m_lock; }
    GlassButton *reloadButton() const { return m_reload; }
    GlassButton *showButton() const { return m_show; }
    GlassButton *browserButton() const { return m_browser; }

    // The help of the lock in each state.
    static QString lockHelp(bool locked);
    // Where "Show in Files" goes for a file: the file, or its nearest folder
    // that still exists when the file has gone.
    static QString revealedPath(const QString &file);
    // Whether "Open in Browser" is offered for an address.
    static bool opensInBrowser(const QUrl &url);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showOutside();

    QPointer<Library> m_library;
    QUuid m_ideaID;
    std::shared_ptr<VideoLink> m_video;
    NextTurn m_next{this, [this] { refresh(); }};
    FollowedSession m_session{this, m_next,
                              {&IdeaSession::statusChanged, &IdeaSession::resultChanged,
                               &IdeaSession::locksResultChanged, &IdeaSession::isRunningChanged}};
    std::optional<ResultTarget> m_shownResult;

    QHBoxLayout *m_row = nullptr;
    StatusDot *m_dot = nullptr;
    QLabel *m_status = nullptr;
    ElidedLabel *m_label = nullptr;
    AskAgentButtons *m_ask = nullptr;
    GlassButton *m_lock = nullptr;
    GlassButton *m_reload = nullptr;
    GlassButton *m_show = nullptr;
    GlassButton *m_browser = nullptr;
};

} // namespace lindric
