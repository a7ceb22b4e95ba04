#pragma once

#include "Platform/Trash/FileError.h"

#include <QString>

#include <expected>

namespace lindric::FileOps {

// Renames `from` to `to`, never replacing anything already at `to` (EEXIST then).
// Both must be on one file system (EXDEV otherwise); nothing is copied.
std::expected<void, FileError> renameNoReplace(const QString &from, const QString &to);

// Creates the folder and every missing folder above it (like mkdir -p). A path
// that exists and is not a folder fails with ENOTDIR.
std::expected<void, FileError> makePath(const QString &path, unsigned mode = 0777);

// Whether anything (a file, a folder, a link, even a dangling one) is at the path.
bool exists(const QString &path);

// Whether a folder (not a link to one) is at the path.
bool isFolder(const QString &path);

// Removes the folder if it is empty; anything else is left alone.
bool removeEmptyFolder(const QString &path);

// Removes the tree at the path without following links inside it.
std::expected<void, FileError> removeTree(const QString &path);

} // namespace lindric::FileOps
