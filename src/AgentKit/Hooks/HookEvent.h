#pragma once

#include <QString>
#include <QUuid>

#include <cstddef>
#include <optional>
#include <variant>

namespace lindric {

// What an agent told the application through an event file in the inbox,
// named "<idea UUID>.<kind word>.<anything>.json".
struct HookEvent {
    // Event files larger than this are dropped.
    static constexpr qint64 maxBodyBytes = 16 * 1024 * 1024;

    // The agent waits for the user.
    struct NeedsYou {
        std::optional<QString> message; // the agent's notification text
        bool atPrompt = false;          // the agent is idle at its prompt
        bool operator==(const NeedsYou &) const = default;
    };
    // A resumed or continued conversation with this identifier.
    struct Session {
        QString id;
        bool operator==(const Session &) const = default;
    };
    // Show this absolute file path or link as the result.
    struct Show {
        QString target;
        bool operator==(const Show &) const = default;
    };
    struct Working {
        bool operator==(const Working &) const = default;
    };
    struct Done {
        bool operator==(const Done &) const = default;
    };
    // A fresh conversation.
    struct Started {
        bool operator==(const Started &) const = default;
    };
    using Kind = std::variant<NeedsYou, Session, Show, Working, Done, Started>;

    QUuid ideaID;
    Kind kind = Working{};
    std::optional<QString> prompt;         // never empty, never a slash command
    std::optional<QString> sessionID;      // never empty
    std::optional<QString> transcriptPath; // never empty

    bool operator==(const HookEvent &) const = default;

    // Reads and removes one event file. Names starting with "." or not ending in
    // ".json" give nothing and are left alone; every other file is removed,
    // whatever it held. Safe on any thread.
    static std::optional<HookEvent> take(const QString &path);

    // The lower-cased name of the slash command a prompt begins with, after
    // leading white space ("/compact now" gives "compact"); nothing otherwise.
    static std::optional<QString> slashCommand(const QString &prompt);

    static size_t kindHash(const Kind &kind, size_t seed = 0) noexcept;
    friend size_t qHash(const HookEvent &event, size_t seed = 0) noexcept { return event.hash(seed); }

private:
    size_t hash(size_t seed) const noexcept;
};

} // namespace lindric
