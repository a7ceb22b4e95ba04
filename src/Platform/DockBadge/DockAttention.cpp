/*
 * Turns a request for attention into an alert on one window. The main window, the activity reader
 * and the request observer are namespace-level state shared by the functions here.
 */
#include "Platform/DockBadge/DockAttention.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

namespace lindric::DockAttention {

namespace {
// QPointer becomes null when the window is destroyed, so windowToAlert() then falls back to a
// visible window.
QPointer<QWindow> s_mainWindow;
std::function<bool()> s_activity;
std::function<void()> s_observer;

QWindow *windowToAlert()
{
    if (s_mainWindow)
        return s_mainWindow;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            return window;
    }
    return nullptr;
}
} // namespace

void setMainWindow(QWindow *window)
{
    s_mainWindow = window;
}

bool isApplicationActive()
{
    if (s_activity)
        return s_activity();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void request()
{
    // The observer runs before the window lookup, so it sees requests even when there is nothing
    // to alert.
    if (s_observer)
        s_observer();
    // 0: until the window is activated, as an informational request asks.
    if (QWindow *window = windowToAlert())
        window->alert(0);
}

void setActivityReader(std::function<bool()> reader)
{
    s_activity = std::move(reader);
}

void setRequestObserver(std::function<void()> observer)
{
    s_observer = std::move(observer);
}

} // namespace lindric::DockAttention
