/*
 * Checks, removes and publishes single entries of a folder. Publishing writes the bytes under a
 * hidden name and renames the result into place, and the errno of the first failing step is kept
 * through the cleanup, so the caller learns the cause.
 */
#include "AgentKit/Control/FileDrop.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lindric::FileDrop {

std::optional<QUuid> strictUuid(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    // The shape is checked by hand because QUuid::fromString also accepts other spellings, such as
    // one in braces.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    const QUuid uuid = QUuid::fromString(text);
    // fromString reports failure as the null UUID, so null is accepted only when the text really
    // spells it.
    if (uuid.isNull() && text != u"00000000-0000-0000-0000-000000000000")
        return std::nullopt;
    return uuid;
}

void removeEntry(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // unlink refuses a folder with EISDIR on Linux and EPERM on other systems. rmdir then takes it
    // only if it is empty, so a folder with contents stays.
    if (::unlink(native.constData()) != 0 && (errno == EISDIR || errno == EPERM))
        ::rmdir(native.constData());
}

int writeAtomically(const QString &folder, const QString &hiddenName, const QString &finalName,
                    const QByteArray &bytes, mode_t mode)
{
    const QByteArray hidden = QFile::encodeName(folder + QLatin1Char('/') + hiddenName);
    const QByteArray target = QFile::encodeName(folder + QLatin1Char('/') + finalName);

    ::unlink(hidden.constData());
    int fd;
    do {
        // O_EXCL makes the open fail if the name has come back since the unlink, so the bytes go
        // only into a newly created file.
        fd = ::open(hidden.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;

    int failure = 0;
    qsizetype written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than offered; the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        written += n;
    }
    // The mode given to open is reduced by the umask; fchmod sets it exactly, before the file gets
    // its final name.
    if (failure == 0 && ::fchmod(fd, mode) != 0)
        failure = errno;
    // The descriptor is closed even after a failure, and an error from close counts only if
    // nothing failed earlier.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(hidden.constData(), target.constData()) != 0)
        failure = errno;
    if (failure != 0)
        ::unlink(hidden.constData());
    return failure;
}

} // namespace lindric::FileDrop
