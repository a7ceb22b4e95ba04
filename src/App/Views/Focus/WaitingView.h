#pragma once
// What the focus layout's result pane shows while the idea has no result: the
// project's backdrop and glyph in its hue, a headline saying what the agent is
// doing, the idea's task in quotation marks (at most four lines) and "What it
// makes shows up here.".
//
// Main thread. Reads the Library and the idea's IdeaSession by observation,
// coalesced into one refresh on the next turn.

#include "LindricCore/Records.h"

#include "App/Views/FollowedSession.h"
#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

class QLabel;

namespace lindric {

class Backdrop;
class IdeaSession;
class Library;
class LimitedText;
class ProjectGlyph;

class WaitingView : public QWidget {
    Q_OBJECT
public:
    WaitingView(Library *library, const QUuid &ideaID, QWidget *parent = nullptr);
    ~WaitingView() override;

    void refresh();

    // The headline, by the first rule that holds: preparing, then the status
    // (an idle agent reads differently running and stopped).
    static QString headline(const QString &title, AgentKind agent, IdeaStatus status, bool preparing,
                            bool running);
    // The task between curly quotation marks; “” without one.
    static QString quoted(const QString &task);
    static QString detailText();

    QString headlineText() const;
    QString taskText() const;
    // How many lines the task takes as drawn now (at most four).
    int taskLineCount() const;
    Backdrop *backdrop() const { return m_backdrop; }
    ProjectGlyph *glyph() const { return m_glyph; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:

    QPointer<Library> m_library;
    QUuid m_ideaID;
    NextTurn m_next{this, [this] { refresh(); }};
    FollowedSession m_session{this, m_next,
                              {&IdeaSession::statusChanged, &IdeaSession::isPreparingChanged,
                               &IdeaSession::isRunningChanged}};

    Backdrop *m_backdrop = nullptr;
    ProjectGlyph *m_glyph = nullptr;
    QLabel *m_headline = nullptr;
    LimitedText *m_task = nullptr;
    QLabel *m_detail = nullptr;
};

} // namespace lindric
