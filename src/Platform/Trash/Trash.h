#pragma once

#include "Platform/Trash/FileError.h"

#include <QString>

#include <expected>
#include <optional>

namespace lindric::Trash {

// The user's own Trash folder: $XDG_DATA_HOME/Trash (~/.local/share/Trash).
QString homeTrash();

// The Trash an item at the path goes to: the home Trash when the item is on the
// same file system, else $topdir/.Trash/$uid or $topdir/.Trash-$uid on its own
// mount. Creates the Trash's folders when they are missing.
std::expected<QString, FileError> trashFor(const QString &path);

// Moves the item (file, folder or link; a link itself, never what it points to)
// into the Trash: writes its .trashinfo first, then renames it into files/ under
// a name not in use there. Nothing already in the Trash is ever replaced.
// Returns the item's path inside the Trash.
std::expected<QString, FileError> moveToTrash(const QString &path);

// Moves an item out of the Trash to `destination` (whose parent must exist and
// where nothing may be) and removes its .trashinfo.
std::expected<void, FileError> putBack(const QString &trashedPath, const QString &destination);

// Where an item in a Trash's files/ came from, as its .trashinfo records it
// (absolute, also for a Trash at a mount's top). Nothing when the path is not
// directly inside the files/ of a Trash (the home Trash, $topdir/.Trash/$uid or
// $topdir/.Trash-$uid), or its .trashinfo is missing or names no path. The
// Trash reuses a name once it is emptied, so only this tells whether what lies
// at a remembered path is still the item that went there.
std::optional<QString> originalPath(const QString &trashedPath);

} // namespace lindric::Trash
