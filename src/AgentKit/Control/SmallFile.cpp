/*
 * Reads a small file whole into memory without trusting its reported size. The type and size come
 * from the open descriptor, and the loop then reads until the end of the file or one byte past the
 * limit, whichever comes first.
 */
#include "AgentKit/Control/SmallFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lindric::SmallFile {

namespace {

// Closes the descriptor on every return path of read, including the early ones.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

Read read(const QString &path, qint64 limit, QDateTime *modified)
{
    if (limit < 0 || path.isEmpty())
        return Read::unreadable();
    const QByteArray native = QFile::encodeName(path);
    Descriptor file;
    do {
        file.fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0)
        return Read::unreadable();

    struct stat status {};
    // Asking the descriptor, not the path, makes sure that the entry checked is the one read
    // below.
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return Read::unreadable();
    // Stored before the size is judged, so a caller told "too large" still has the time.
    if (modified)
        *modified = QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000,
                                                   Qt::UTC);
    if (status.st_size > limit)
        return Read::tooLarge();

    // Read at most limit + 1 bytes: one byte more than allowed shows that the
    // file grew after its status was taken.
    const qint64 cap = limit + 1;
    QByteArray bytes;
    // The spare byte lets the end of the file show without growing the buffer: with a high enough
    // limit, 10000 bytes get a buffer of 10001, and the next read returns 0.
    bytes.resize(qsizetype(std::min<qint64>(cap, std::max<qint64>(status.st_size + 1, 4096))));
    qint64 total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (total >= cap)
                break;
            bytes.resize(qsizetype(std::min<qint64>(cap, qint64(bytes.size()) * 2)));
        }
        const ssize_t got = ::read(file.fd, bytes.data() + total, size_t(bytes.size() - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Read::unreadable();
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total > limit)
        return Read::tooLarge();
    bytes.truncate(qsizetype(total));
    return Read::data(std::move(bytes));
}

} // namespace lindric::SmallFile
