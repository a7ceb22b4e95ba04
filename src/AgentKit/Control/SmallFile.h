#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace lindric::SmallFile {

// The outcome of reading a small file whole.
struct Read {
    enum class Kind { data, tooLarge, unreadable };

    Kind kind = Kind::unreadable;
    QByteArray bytes; // the file's contents; empty unless kind is data

    static Read data(QByteArray bytes) { return {Kind::data, std::move(bytes)}; }
    static Read tooLarge() { return {Kind::tooLarge, {}}; }
    static Read unreadable() { return {Kind::unreadable, {}}; }

    bool operator==(const Read &) const = default;
};

// Reads the whole of a regular file of at most `limit` bytes. The last path
// component is never followed if it is a symbolic link, and the file is opened
// without blocking, so a FIFO or device cannot stall the caller. When `modified`
// is given and the file could be opened, it receives the file's modification time.
// Safe on any thread.
Read read(const QString &path, qint64 limit, QDateTime *modified = nullptr);

} // namespace lindric::SmallFile
