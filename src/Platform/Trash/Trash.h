#pragma once

#include "Platform/Trash/FileError.h"

#include <QString>

#include <expected>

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

} // namespace lindric::Trash
