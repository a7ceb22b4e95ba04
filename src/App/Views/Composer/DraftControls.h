#pragma once
// The bar under the composer that says where the new session will run (a
// project menu and a short text naming the place) and which agent will run it
// (one chip per startable agent, chosen with Ctrl+1 … Ctrl+3).
//
// Main thread. Holds the Library in a QPointer; refreshes on the next turn
// after the draft, the projects or the agents change. The chip keys are
// window shortcuts of this widget, live only while it is visible.

#include "App/Model/Library/LibraryTypes.h"
#include "LindricCore/Records.h"

#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QMenu;
class QShortcut;
class QToolButton;

namespace lindric {

class Library;

class DraftControls : public QWidget {
    Q_OBJECT
public:
    explicit DraftControls(Library *library, QWidget *parent = nullptr);

    // The short text beside the menu and its tooltip; none when nothing needs saying.
    struct Place {
        QString text;
        QString help;
        bool operator==(const Place &) const = default;
    };
    std::optional<Place> place(const std::optional<Project> &destination, AgentKind agent, bool inCopy) const;

    QToolButton *projectButton() const { return m_projectButton; }
    QMenu *projectMenu() const { return m_menu; }
    QLabel *placeLabel() const { return m_place; }
    // The chips, in order.
    const std::vector<QToolButton *> &chips() const { return m_chips; }

private:
    void scheduleRefresh();
    void refresh();
    void rebuildMenu();
    void rebuildChips(const std::vector<AgentKind> &agents, AgentKind chosen);
    void changeDraft(const std::function<void(SessionDraft &)> &change);

    QPointer<Library> m_library;
    QToolButton *m_projectButton = nullptr;
    QMenu *m_menu = nullptr;
    QLabel *m_place = nullptr;
    QHBoxLayout *m_chipRow = nullptr;
    std::vector<QToolButton *> m_chips;
    std::vector<QShortcut *> m_shortcuts;
    NextTurn m_refreshSoon{this, [this] { refresh(); }};
};

} // namespace lindric
