#pragma once
// A strip of tabs, one per idea of the scope, that the toolbar shows while the
// focus layout shows one of several ideas: each tab carries the idea's title
// and its session's status, the focused idea's tab is highlighted, a click
// focuses another idea and a right-click opens that idea's actions.
//
// Main thread. Holds the Library in a QPointer. Keeps one IdeaTab per idea,
// reordered (never rebuilt) when the list changes; a session's status change
// repaints only that idea's tab; the selection is applied on the next turn.

#include "App/Views/NextTurn.h"
#include "App/Views/Shell/StatusFollower.h"
#include "LindricCore/Records.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <vector>

class QHBoxLayout;
class QMenu;

namespace lindric {

class IdeaTab;
class Library;

class IdeaTabs : public QWidget {
    Q_OBJECT
public:
    explicit IdeaTabs(Library *library, QWidget *parent = nullptr);

    // The ideas to show, in order.
    void setIdeas(const std::vector<Idea> &ideas);

    IdeaTab *tab(const QUuid &ideaID) const { return m_tabs.value(ideaID); }
    // The tabs in the order shown.
    QList<IdeaTab *> tabs() const;
    // The context menu of an idea's tab: that idea's actions. The caller owns it.
    QMenu *menuFor(const QUuid &ideaID);

private:
    void refreshSelection();
    void refreshStatus(const QUuid &ideaID);

    QPointer<Library> m_library;
    QHBoxLayout *m_row = nullptr;
    std::vector<QUuid> m_order;
    QHash<QUuid, IdeaTab *> m_tabs;
    NextTurn m_selectionSoon{this, [this] { refreshSelection(); }};
    StatusFollower m_statuses;
};

} // namespace lindric
