#pragma once
// The whole content of the main window: the first-run screen while the library
// has no project, else the sidebar beside the main area in a splitter; over
// either, the notice bar at the bottom, the Claude trust sheet while launches
// wait for it, and the go-to palette, the outermost layer, while it shows.
//
// Main thread. The main window makes one and sets it as its central widget; it
// borrows the Library, which outlives it. The notice bar and the palette's
// layer are raised children (the notice bar only as large as its capsule);
// the trust sheet is a window-modal dialog on this view, made anew each time
// the queue of waiting launches fills (the sheet decides what Escape means
// and closes itself when the queue empties). Everything follows the Library
// through its signals, refreshed on the next event-loop turn.

#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class QSplitter;
class QStackedLayout;

namespace lindric {

class ClaudeTrustSheet;
class GoToPaletteOverlay;
class Library;
class MainArea;
class NoticeBar;
class Sidebar;

class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(Library &library, QWidget *parent = nullptr);
    // With a notice life other than six seconds (tests).
    RootView(Library &library, std::chrono::milliseconds noticeLife, QWidget *parent = nullptr);
    ~RootView() override;

    // The working layout (sidebar | main area); present while a project exists.
    QSplitter *splitter() const { return m_splitter; }
    Sidebar *sidebar() const { return m_sidebar; }
    MainArea *mainArea() const { return m_mainArea; }
    // The first-run screen; present while the library has no project.
    QWidget *onboarding() const { return m_onboarding; }
    NoticeBar *noticeBar() const { return m_notice; }
    // The trust sheet while launches wait for it.
    ClaudeTrustSheet *trustSheet() const;
    // The palette's layer while the palette shows.
    GoToPaletteOverlay *palette() const { return m_palette; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refreshBase();
    void refreshPalette();

    QPointer<Library> m_library;
    QStackedLayout *m_base = nullptr;
    QSplitter *m_splitter = nullptr;
    Sidebar *m_sidebar = nullptr;
    MainArea *m_mainArea = nullptr;
    QWidget *m_onboarding = nullptr;
    NoticeBar *m_notice = nullptr;
    GoToPaletteOverlay *m_palette = nullptr;
    NextTurn m_baseSoon{this, [this] { refreshBase(); }};
    NextTurn m_paletteSoon{this, [this] { refreshPalette(); }};
};

} // namespace lindric
