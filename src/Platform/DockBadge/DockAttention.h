#pragma once
// Asking for the user's attention from the background, the way a dock icon
// bounces once: QWindow::alert(0) on the main window (the one the shell names,
// else the first visible window), which the window manager shows as an
// urgency hint until the window is activated. Main thread.

#include <functional>

class QWindow;

namespace lindric::DockAttention {

// The window to alert; the application shell sets it once it exists.
void setMainWindow(QWindow *window);

// Whether this application is the active one.
bool isApplicationActive();

// One informational request; nothing when there is no window.
void request();

// Test seams: replace how activity is read, and see every request. Empty
// functions restore the real behaviour.
void setActivityReader(std::function<bool()> reader);
void setRequestObserver(std::function<void()> observer);

} // namespace lindric::DockAttention
