#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace lindric::claude_detail {

// A file opened read-only and read with pread only. Claude's files are appended
// to, truncated and replaced while we read them; positioned reads see a short
// file as a short read, where a memory map would take the process down (SIGBUS).
class PositionedFile {
public:
    enum class Accept {
        anyFile,
        // Only a regular file, opened without blocking: a path from outside
        // may name a FIFO or a device, which must not hold a thread for good.
        regularFileOnly,
    };

    explicit PositionedFile(const QString &path, Accept accept = Accept::anyFile)
        : m_fd(::open(QFile::encodeName(path).constData(),
                      O_RDONLY | O_CLOEXEC | (accept == Accept::regularFileOnly ? O_NONBLOCK : 0)))
    {
        struct stat info {};
        if (accept == Accept::regularFileOnly && m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~PositionedFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PositionedFile(const PositionedFile &) = delete;
    PositionedFile &operator=(const PositionedFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    bool stat(struct stat &info) const { return m_fd >= 0 && ::fstat(m_fd, &info) == 0; }

    std::optional<qint64> size() const
    {
        struct stat info {};
        if (!stat(info))
            return std::nullopt;
        return qint64(info.st_size);
    }

    // Exactly length bytes at offset; a short read (the file shrank) fails.
    bool readExactly(qint64 offset, qint64 length, QByteArray &into) const
    {
        into.resize(qsizetype(length));
        qint64 done = 0;
        while (done < length) {
            const ssize_t got = ::pread(m_fd, into.data() + done, size_t(length - done), off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += got;
        }
        return true;
    }

    // Everything from offset to the end of the file (expected: its likely
    // length); nothing when a read fails.
    std::optional<QByteArray> readToEnd(qint64 offset, qint64 expected) const
    {
        QByteArray data;
        data.resize(qsizetype(std::max<qint64>(expected, 0)) + 1);
        qint64 done = 0;
        while (true) {
            if (done == data.size())
                data.resize(data.size() * 2);
            const ssize_t got = ::pread(m_fd, data.data() + done, size_t(data.size() - done), off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                break;
            done += got;
        }
        data.truncate(qsizetype(done));
        return data;
    }

private:
    int m_fd;
};

} // namespace lindric::claude_detail
