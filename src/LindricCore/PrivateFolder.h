#pragma once
// Creating the application's own folders: only the user may enter them.

#include <QString>

#include <expected>

namespace lindric {

struct FolderError {
    QString path;  // the folder that could not be made
    int code = 0;  // errno
    QString description() const;
    bool operator==(const FolderError &) const = default;
};

// Creates `path` and any missing parent folders with mode 0700; folders that
// already exist are left as they are. Fails when something that is not a
// folder is in the way.
std::expected<void, FolderError> makePrivateFolders(const QString &path);

} // namespace lindric
