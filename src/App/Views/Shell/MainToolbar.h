#pragma once
// The main area's toolbar row: the idea tabs in the middle while the focus
// layout shows one of several ideas, then New Session (a menu of recently
// closed sessions beside it when there are any), the layout picker and the
// result toggle while the scope has ideas.
//
// Main thread. Holds the Library in a QPointer and keeps no state of its own:
// it shows what the Library holds, refreshed on the next turn after a change.

#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QToolButton;

namespace lindric {

class IdeaTabs;
class Library;

class MainToolbar : public QWidget {
    Q_OBJECT
public:
    // How many closed sessions the New Session menu offers.
    static constexpr int reopenShown = 5;

    explicit MainToolbar(Library *library, QWidget *parent = nullptr);

    IdeaTabs *tabs() const { return m_tabs; }
    QToolButton *newSessionButton() const { return m_newSession; }
    // The layout picker's segment for a layout (grid, focus, compare).
    QToolButton *layoutSegment(int layout) const;
    QToolButton *resultToggle() const { return m_result; }

    // The help texts, with the keys the menus bind.
    static QString newSessionHelp(bool canReopen);
    static QString layoutHelp();
    static QString resultHelp();

    void refresh();

private:
    void scheduleRefresh();
    void refreshMenu();

    QPointer<Library> m_library;
    IdeaTabs *m_tabs = nullptr;
    QToolButton *m_newSession = nullptr;
    QWidget *m_spacer = nullptr;
    QWidget *m_picker = nullptr;
    QButtonGroup *m_segments = nullptr;
    QToolButton *m_result = nullptr;
    NextTurn m_refreshSoon{this, [this] { refresh(); }};
};

} // namespace lindric
