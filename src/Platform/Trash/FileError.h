#pragma once

#include <QString>

namespace lindric {

// A failed file-system call: the errno it gave and the path it was about.
struct FileError {
    int code = 0;
    QString path;

    bool operator==(const FileError &) const = default;

    // The system's own sentence for the error ("Permission denied"), EIO's when
    // the number is not a known error code.
    QString reason() const;
    // A finished sentence for the user: "“<path>”: <reason>." or just the reason.
    QString description() const;

    static FileError fromErrno(const QString &path);
};

} // namespace lindric
