#pragma once
// The records the application keeps about its work (projects, ideas, closed
// ideas) and the enumerations they use. All plain values: copy, compare, hash.

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace lindric {

// ---------------------------------------------------------------- enumerations

enum class AgentKind { claude, codex, deepseek };
enum class ProjectKind { website, video, model3D, deck, folder, quick };
enum class IdeaStatus { working, needsYou, done, failed, idle };

template <class E> struct EnumCases;
template <> struct EnumCases<AgentKind> {
    static constexpr std::array all{AgentKind::claude, AgentKind::codex, AgentKind::deepseek};
};
template <> struct EnumCases<ProjectKind> {
    static constexpr std::array all{ProjectKind::website, ProjectKind::video, ProjectKind::model3D,
                                    ProjectKind::deck, ProjectKind::folder, ProjectKind::quick};
};
template <> struct EnumCases<IdeaStatus> {
    static constexpr std::array all{IdeaStatus::working, IdeaStatus::needsYou, IdeaStatus::done,
                                    IdeaStatus::failed, IdeaStatus::idle};
};

// Every case of an enumeration, in its declared order.
template <class E> constexpr auto allCases() { return EnumCases<E>::all; }

// The raw value of a case: its name, as stored and sent.
QString rawValue(AgentKind kind);
QString rawValue(ProjectKind kind);
QString rawValue(IdeaStatus status);

// The case whose raw value is exactly `raw` (case-sensitive), else nothing.
template <class E> std::optional<E> fromRaw(QStringView raw)
{
    for (E e : allCases<E>())
        if (rawValue(e) == raw)
            return e;
    return std::nullopt;
}

// "Claude Code", "Codex", "DeepSeek".
QString displayName(AgentKind kind);
// An agent's identifier is its raw value.
inline QString id(AgentKind kind) { return rawValue(kind); }

// ------------------------------------------------------------------- records

struct Idea {
    QUuid id{};
    QString title{};
    QString task{};                         // may be empty
    AgentKind agent = AgentKind::claude;
    QString slug{};
    QString copyPath{};                     // absolute path of the folder the agent works in
    std::optional<QString> branch{};        // only for worktree copies
    std::optional<QString> sessionID{};     // the agent's own conversation identifier
    std::optional<QString> result{};        // stored form of the result target
    std::optional<bool> locksResult{};
    std::optional<QDateTime> pinnedAt{};
    std::optional<bool> remoteControl{};    // absent: the user's setting applies
    std::optional<bool> inPlace{};
    QDateTime createdAt{};

    bool isInPlace() const { return inPlace.value_or(false); }
    bool operator==(const Idea &) const = default;
};

struct Project {
    QUuid id{};
    QString name{};
    QString path{};
    ProjectKind kind = ProjectKind::folder;
    QString hue{};                          // raw value of a project hue
    std::optional<QString> baseBranch{};    // present when the folder is a git repository on a branch
    std::vector<Idea> ideas{};
    QDateTime addedAt{};

    bool isGitRepository() const { return baseBranch.has_value(); }
    bool operator==(const Project &) const = default;
};

struct ClosedIdea {
    Idea idea{};
    QUuid projectID{};
    std::optional<QString> trashedPath{};
    QDateTime closedAt{};

    // The most closed ideas the library keeps, and how long one stays reopenable.
    static constexpr int limit = 50;
    static constexpr std::chrono::seconds keptFor{2'592'000};

    QUuid id() const { return idea.id; }
    bool operator==(const ClosedIdea &) const = default;
};

// -------------------------------------------------------------------- hashing

namespace detail {
template <class T> size_t hashOptional(const std::optional<T> &v, size_t seed)
{
    return v ? qHashMulti(seed, true, *v) : ::qHash(false, seed);
}
} // namespace detail

inline size_t qHash(AgentKind v, size_t seed = 0) { return ::qHash(int(v), seed); }
inline size_t qHash(ProjectKind v, size_t seed = 0) { return ::qHash(int(v), seed); }
inline size_t qHash(IdeaStatus v, size_t seed = 0) { return ::qHash(int(v), seed); }
size_t qHash(const Idea &idea, size_t seed = 0);
size_t qHash(const Project &project, size_t seed = 0);
size_t qHash(const ClosedIdea &closed, size_t seed = 0);

} // namespace lindric

template <> struct std::hash<lindric::Idea> {
    size_t operator()(const lindric::Idea &v) const { return lindric::qHash(v); }
};
template <> struct std::hash<lindric::Project> {
    size_t operator()(const lindric::Project &v) const { return lindric::qHash(v); }
};
template <> struct std::hash<lindric::ClosedIdea> {
    size_t operator()(const lindric::ClosedIdea &v) const { return lindric::qHash(v); }
};
