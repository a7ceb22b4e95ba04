#pragma once

#include "LindricCore/Records.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <expected>
#include <optional>
#include <variant>

namespace lindric {

// A refusal of a helper command: a finished text for the caller, possibly several lines.
struct ControlError {
    QString message;

    QString description() const { return message; }
    bool operator==(const ControlError &) const = default;
};

// The command language of the `vask` helper.
struct ControlCommand {
    // Where a new session works.
    struct ProjectChoice {
        enum class Kind { named, caller, none };
        Kind kind = Kind::caller;
        QString name; // the project as typed, for `named`

        static ProjectChoice named(QString name) { return {Kind::named, std::move(name)}; }
        static ProjectChoice caller() { return {Kind::caller, {}}; }
        static ProjectChoice none() { return {Kind::none, {}}; }
        bool operator==(const ProjectChoice &) const = default;
        friend size_t qHash(const ProjectChoice &choice, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, int(choice.kind), choice.name);
        }
    };

    // "new": start a session.
    struct NewSession {
        QString task;                           // its first prompt; may be empty
        ProjectChoice project = ProjectChoice::caller();
        std::optional<AgentKind> agent;         // absent: the application's setting
        std::optional<bool> remoteControl;      // absent: the library's default
        bool copy = false;                      // its own copy even when the folder is free
        bool operator==(const NewSession &) const = default;
        friend size_t qHash(const NewSession &session, size_t seed = 0) noexcept { return session.hash(seed); }
        size_t hash(size_t seed) const noexcept;
    };
    // "pin" (on) and "unpin" (off).
    struct Pin {
        QString session; // "this" or an identifier, as typed
        bool on = true;
        bool operator==(const Pin &) const = default;
    };
    // "remote-control".
    struct RemoteControl {
        QString session;
        bool on = true;
        bool operator==(const RemoteControl &) const = default;
    };
    // "add-project".
    struct AddProject {
        QString path; // as typed, possibly relative to the request's directory
        bool operator==(const AddProject &) const = default;
    };
    struct Sessions {
        bool operator==(const Sessions &) const = default;
    };
    struct Projects {
        bool operator==(const Projects &) const = default;
    };

    using Value = std::variant<NewSession, Pin, RemoteControl, AddProject, Sessions, Projects>;
    Value value;

    bool operator==(const ControlCommand &) const = default;
    friend size_t qHash(const ControlCommand &command, size_t seed = 0) noexcept { return command.hash(seed); }
    size_t hash(size_t seed) const noexcept;

    // The longest task `vask new` accepts, in user-perceived characters.
    static constexpr int maxTaskCharacters = 8000;

    // The help text, sixteen lines without a final newline.
    static const QString &usage();

    // Parses a request's arguments, command word first.
    static std::expected<ControlCommand, ControlError> parse(const QStringList &arguments);

private:
    static std::expected<NewSession, ControlError> parseNew(const QStringList &words);
};

} // namespace lindric
