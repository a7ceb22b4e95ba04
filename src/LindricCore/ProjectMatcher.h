#pragma once
// Which project, if any, a typed task names: a name of several words wherever
// it stands as whole words; a one-word name only after a pointer word ("in
// notes") or before a container word ("the notes repo").

#include "LindricCore/Records.h"

#include <QString>

#include <optional>
#include <vector>

namespace lindric {

struct ProjectMatcher {
    // The project the text names (never one of kind quick); the longest
    // matching name wins, a tie goes to `preferred`, else to the first.
    static std::optional<Project> named(const QString &text, const std::vector<Project> &projects,
                                        const std::optional<Project> &preferred = std::nullopt);
    // named(), else `preferred`.
    static std::optional<Project> destination(const QString &text, const std::vector<Project> &projects,
                                              const std::optional<Project> &preferred = std::nullopt);
    // Lower-cased, diacritics removed, cut into words of letters and numbers,
    // joined by single blanks: "Café-Bar: x2!" gives "cafe bar x2".
    static QString normalized(const QString &text);

    static const QStringList &pointerWords();
    static const QStringList &containerWords();
};

} // namespace lindric
