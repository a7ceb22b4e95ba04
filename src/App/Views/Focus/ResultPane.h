#pragma once
// The right side of the focus layout: the idea's result drawn by a result view
// (or, with no result yet, the waiting view) above the result bar, which sits
// 8 px inside the pane's bottom edge.
//
// Main thread. The focus layout makes the pane when the result is shown and
// deletes it when it is hidden; the pane's video link lives exactly as long as
// the pane, so showing the result again starts with a new, empty link. Reads
// the idea's IdeaSession by observation, coalesced into one refresh on the next
// turn; a changed result or revision reloads the result view.

#include "App/Views/FollowedSession.h"
#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>

class QStackedLayout;

namespace lindric {

class IdeaSession;
class Library;
class ResultBar;
class ResultView;
class VideoLink;
class WaitingView;

class ResultPane : public QWidget {
    Q_OBJECT
public:
    ResultPane(Library *library, const QUuid &ideaID, QWidget *parent = nullptr);
    ~ResultPane() override;

    void refresh();

    const std::shared_ptr<VideoLink> &video() const { return m_video; }
    ResultView *resultView() const { return m_result; }
    WaitingView *waitingView() const { return m_waiting; }
    ResultBar *bar() const { return m_bar; }
    // Whether the result view (not the waiting view) is shown.
    bool showsResult() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:

    QPointer<Library> m_library;
    QUuid m_ideaID;
    std::shared_ptr<VideoLink> m_video;
    NextTurn m_next{this, [this] { refresh(); }};
    FollowedSession m_session{this, m_next, {&IdeaSession::resultChanged, &IdeaSession::revisionChanged}};

    QStackedLayout *m_content = nullptr;
    ResultView *m_result = nullptr;
    WaitingView *m_waiting = nullptr;
    ResultBar *m_bar = nullptr;
};

} // namespace lindric
