#pragma once
// One idea in the compare layout: a header (status dot, title, agent) that
// opens the idea in the focus layout, the idea's current result (or its status
// word and "No result yet"), and "Keep this one" while it has a result and
// works in a copy. A card holds no terminal, so it never starts an agent.
//
// Main thread. The compare layout makes one per compared idea and moves it,
// never rebuilds it, when the order changes (a rebuilt web view would reload).
// Reads the idea and its IdeaSession by observation, coalesced into one
// refresh on the next turn. Paints its own rounded body; the shadow beneath it
// is the compare layout's (no graphics effect may sit on a result view).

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
class ResultView;
class StatusDot;

class CompareCard : public QWidget {
    Q_OBJECT
public:
    CompareCard(Library *library, const QUuid &ideaID, QWidget *parent = nullptr);
    ~CompareCard() override;

    QUuid ideaID() const { return m_ideaID; }
    void refresh();

    QString titleText() const;
    QString agentText() const;
    // The status word and "No result yet" while there is no result; empty otherwise.
    QString unavailableTitle() const;
    QString unavailableText() const;
    ResultView *resultView() const { return m_result; }
    bool showsResult() const;
    GlassButton *keepButton() const { return m_keep; }
    QWidget *header() const { return m_header; }

    static QString noResultText();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void open();
    void keep();
    void clipResultArea();

    QPointer<Library> m_library;
    QUuid m_ideaID;
    NextTurn m_next{this, [this] { refresh(); }};
    FollowedSession m_session{this, m_next,
                              {&IdeaSession::statusChanged, &IdeaSession::resultChanged,
                               &IdeaSession::revisionChanged}};

    QWidget *m_header = nullptr;
    StatusDot *m_dot = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_agent = nullptr;
    QWidget *m_area = nullptr;
    ResultView *m_result = nullptr;
    QWidget *m_unavailable = nullptr;
    QLabel *m_unavailableIcon = nullptr;
    QLabel *m_unavailableTitle = nullptr;
    QLabel *m_unavailableText = nullptr;
    QWidget *m_keepBox = nullptr;
    GlassButton *m_keep = nullptr;
};

} // namespace lindric
