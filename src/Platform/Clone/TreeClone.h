#pragma once

#include "Platform/Trash/FileError.h"

#include <QString>

#include <expected>

namespace lindric::TreeClone {

struct Error {
    // The file system cannot make copy-on-write clones here (EXDEV, EOPNOTSUPP).
    bool cannotClone = false;
    FileError file;

    bool operator==(const Error &) const = default;
    QString description() const { return file.description(); }
};

// Whether an errno from the clone call means that clones are impossible here.
bool meansCannotClone(int code);

// Makes `destination` (which must not exist; its parent must) a copy-on-write
// copy of the folder tree at `source`: folders are made again, each regular file
// is cloned with FICLONE, links are copied as links and never followed inside the
// tree, modes and times are kept; sockets, pipes and devices are skipped.
// Any failure removes everything the walk made. Blocking: call it off the main thread.
std::expected<void, Error> cloneTree(const QString &source, const QString &destination);

} // namespace lindric::TreeClone
