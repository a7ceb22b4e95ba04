#pragma once
// The small values that travel with the Library: which ideas the main area
// shows (Scope), how it lays them out (Layout), the new-session prompt being
// composed (SessionDraft) and the message of the notice bar (Notice). Plain
// values, shared by the model and the views.

#include "LindricCore/Records.h"

#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <array>
#include <expected>
#include <functional>
#include <optional>

namespace lindric {

// The ideas of one project, the pinned ideas of every project, or every idea.
// Equal when the same case and, for a project, the same project.
struct Scope {
    enum class Kind { project, pinned, all };

    Kind kind = Kind::all;
    QUuid projectID{}; // only for `project`; null otherwise

    static Scope project(const QUuid &id) { return {Kind::project, id}; }
    static Scope pinned() { return {Kind::pinned, {}}; }
    static Scope all() { return {Kind::all, {}}; }

    bool isProject() const { return kind == Kind::project; }
    bool isProject(const QUuid &id) const { return kind == Kind::project && projectID == id; }
    bool operator==(const Scope &) const = default;
};

inline size_t qHash(const Scope &scope, size_t seed = 0)
{
    return qHashMulti(seed, int(scope.kind), scope.projectID);
}

// How the main area lays out the scope.
enum class Layout { grid, focus, compare };

template <> struct EnumCases<Layout> {
    static constexpr std::array all{Layout::grid, Layout::focus, Layout::compare};
};

// "grid", "focus", "compare".
QString rawValue(Layout layout);
inline size_t qHash(Layout v, size_t seed = 0) { return ::qHash(int(v), seed); }

// The new-session prompt being composed.
struct SessionDraft {
    // Where the session is to start: a project the user picked, the library's
    // guess (the project the task names, else the one in view), or no project.
    struct Pick {
        enum class Kind { project, guess, none };

        Kind kind = Kind::guess;
        QUuid projectID{}; // only for `project`

        static Pick project(const QUuid &id) { return {Kind::project, id}; }
        static Pick guess() { return {Kind::guess, {}}; }
        static Pick none() { return {Kind::none, {}}; }

        bool operator==(const Pick &) const = default;
    };

    QString text{};                   // the task typed so far
    std::optional<AgentKind> agent{}; // none: the library's newIdeaAgent
    Pick pick = Pick::guess();
    bool inCopy = false;              // the user asks for a copy of its own
    int focusRequest = 0;             // raised by one on every request for a new session

    bool operator==(const SessionDraft &) const = default;
};

// A message for the window's notice bar, perhaps with an undo action. Identified
// by `id`: two notices with the same message are different notices, so Notice
// has no equality.
struct Notice {
    QUuid id{};
    QString message{};
    std::function<void()> undo{}; // empty: no Undo button

    // A notice with a fresh identifier.
    static Notice make(QString message, std::function<void()> undo = {})
    {
        return Notice{QUuid::createUuid(), std::move(message), std::move(undo)};
    }
    bool hasUndo() const { return bool(undo); }
};

// A reversal handed to the undo offer: takes nothing, and on failure gives the
// error's description.
using Reversal = std::function<std::expected<void, QString>()>;

} // namespace lindric
