// Anonymous usage counts: one small event per notable moment, carrying a random
// installation identifier and never a task, path or title. Static operations on
// the main thread; nothing is kept in memory.
#pragma once

#include "LindricCore/Records.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <variant>
#include <vector>

namespace lindric {

namespace Analytics {

struct AppFirstOpen {};
struct AppUpdated { QString from; };
struct AppActive { std::vector<AgentKind> agents; };
struct SessionStarted { AgentKind agent; bool inProject; bool withTask; };
struct SessionKept { bool isRepo; };
struct CompareOpened { int sessions; };
struct UpdateFailed { QString error; };

// One usage event: the case decides its name and its own properties.
struct Event {
    std::variant<AppFirstOpen, AppUpdated, AppActive, SessionStarted, SessionKept,
                 CompareOpened, UpdateFailed> value;

    static Event appFirstOpen() { return {AppFirstOpen{}}; }
    static Event appUpdated(QString from) { return {AppUpdated{std::move(from)}}; }
    static Event appActive(std::vector<AgentKind> agents) { return {AppActive{std::move(agents)}}; }
    static Event sessionStarted(AgentKind agent, bool inProject, bool withTask)
    {
        return {SessionStarted{agent, inProject, withTask}};
    }
    static Event sessionKept(bool isRepo) { return {SessionKept{isRepo}}; }
    static Event compareOpened(int sessions) { return {CompareOpened{sessions}}; }
    static Event updateFailed(QString error) { return {UpdateFailed{std::move(error)}}; }

    // The name the event is sent under ("app_first_open", "session_started" …).
    QString name() const;
    // The case's own properties (text, truth values or whole numbers).
    QVariantMap properties() const;
};

// True when the bundle names an analytics key and the program runs from an
// application bundle. Says nothing about the host or the user's choice.
bool isAvailable();

// Sends the event when allowed; returns at once.
void capture(const Event &event);

// Reports a first launch or a launch after a version change, then remembers
// the running version.
void appLaunched();

// Sends the agents' event at most once per UTC day.
void activeToday(const std::vector<AgentKind> &agents);

// Test seam: every event handed to capture(), before any check, goes to the
// observer too (none by default).
void setCaptureObserver(std::function<void(const Event &)> observer);

// Test seam: the clock that dates events and decides the UTC day (the system
// clock when empty).
void setClock(std::function<QDateTime()> now);

} // namespace Analytics

} // namespace lindric
