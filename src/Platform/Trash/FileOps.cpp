/*
 * Wraps the system's file calls so that failures come back as a FileError with the path they
 * concern. The functions share no state and work on the path itself, mostly through lstat(), so a
 * link is handled as a link; makePath() is the exception and accepts a link to a folder.
 * removeTree() opens the top folder and leaves the descent to removeContents(), which goes from
 * one open folder to the next by descriptor.
 */
#include "Platform/Trash/FileOps.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lindric::FileOps {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Removes everything inside the open folder `fd`; closes nothing it did not open.
int removeContents(int fd)
{
    // A read-only folder of ours cannot be emptied until it is writable again.
    struct stat self;
    // Adds the owner's bits and keeps the rest: 0550 becomes 0750. A failure here shows up later,
    // when the entries cannot be removed.
    if (fstat(fd, &self) == 0 && (self.st_mode & 0700) != 0700)
        fchmod(fd, (self.st_mode & 07777) | 0700);
    // closedir() closes the descriptor it was given, so it gets a duplicate; fd is still needed
    // for the calls below and is closed by the caller.
    const int dupFd = dup(fd);
    if (dupFd < 0)
        return errno;
    DIR *dir = fdopendir(dupFd);
    if (!dir) {
        const int error = errno;
        close(dupFd);
        return error;
    }
    // Only the first error is kept, and the loop goes on to remove as much as it can.
    int firstError = 0;
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        bool isDir = entry->d_type == DT_DIR;
        // Some file systems do not report a type. A link to a folder counts as a file here, so the
        // link is removed and its target is left alone.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                isDir = S_ISDIR(st.st_mode);
        }
        if (isDir) {
            const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                // A folder we may not enter: try to make it ours to empty.
                if (errno == EACCES && fchmodat(fd, name, 0700, 0) == 0) {
                    // When this fails too, no error is noted yet: the unlinkat() below still
                    // removes the folder if it is empty and reports the error if not.
                    const int again = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (again >= 0) {
                        if (int error = removeContents(again); error && !firstError)
                            firstError = error;
                        close(again);
                    }
                } else if (!firstError) {
                    firstError = errno;
                }
            } else {
                if (int error = removeContents(child); error && !firstError)
                    firstError = error;
                close(child);
            }
            if (unlinkat(fd, name, AT_REMOVEDIR) != 0 && !firstError)
                firstError = errno;
        } else if (unlinkat(fd, name, 0) != 0 && !firstError) {
            firstError = errno;
        }
    }
    closedir(dir);
    return firstError;
}

} // namespace

std::expected<void, FileError> renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    // The kernel checks the target and renames in one step, so nothing can appear at the target in
    // between.
    if (renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return {};
    // EINVAL and ENOSYS mean that this kind of rename is not supported; other errors are final.
    // EEXIST names the target, and moveInto() in Trash.cpp relies on that to try another name.
    if (errno != EINVAL && errno != ENOSYS)
        return std::unexpected(FileError::fromErrno(errno == EEXIST ? to : from));

    // The file system cannot rename without replacing. A link cannot replace
    // anything, so files go by link and unlink; a folder can only be renamed
    // onto nothing or an empty folder, which loses nothing.
    struct stat st;
    if (lstat(source.constData(), &st) != 0)
        return std::unexpected(FileError::fromErrno(from));
    if (!S_ISDIR(st.st_mode)) {
        if (link(source.constData(), target.constData()) != 0)
            return std::unexpected(FileError::fromErrno(errno == EEXIST ? to : from));
        if (unlink(source.constData()) != 0) {
            // Saved before the unlink() below can change errno. That call takes the new name away
            // again, so the item stays only where it was.
            const FileError error = FileError::fromErrno(from);
            unlink(target.constData());
            return std::unexpected(error);
        }
        return {};
    }
    struct stat existing;
    if (lstat(target.constData(), &existing) == 0)
        return std::unexpected(FileError{EEXIST, to});
    if (rename(source.constData(), target.constData()) != 0)
        return std::unexpected(FileError::fromErrno(from));
    return {};
}

std::expected<void, FileError> makePath(const QString &path, unsigned mode)
{
    QByteArray p = native(path);
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    struct stat st;
    if (stat(p.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return std::unexpected(FileError{ENOTDIR, path});
    }
    // Makes each leading part in turn: "/a/b" tries "/a" at i = 2 and "/a/b" at i = 4. Starting at
    // 1 skips the root slash.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p.at(i) != '/')
            continue;
        const QByteArray part = p.left(i);
        if (mkdir(part.constData(), mode) == 0)
            continue;
        if (errno != EEXIST)
            return std::unexpected(FileError::fromErrno(QFile::decodeName(part)));
        // EEXIST is fine if a folder is there, also one that another process has just made.
        if (stat(part.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::unexpected(FileError{ENOTDIR, QFile::decodeName(part)});
    }
    return {};
}

bool exists(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && lstat(native(path).constData(), &st) == 0;
}

bool isFolder(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeEmptyFolder(const QString &path)
{
    return !path.isEmpty() && rmdir(native(path).constData()) == 0;
}

std::expected<void, FileError> removeTree(const QString &path)
{
    const QByteArray p = native(path);
    struct stat st;
    // A path with nothing at it counts as removed.
    if (lstat(p.constData(), &st) != 0)
        return errno == ENOENT ? std::expected<void, FileError>{}
                               : std::unexpected(FileError::fromErrno(path));
    if (!S_ISDIR(st.st_mode)) {
        if (unlink(p.constData()) != 0)
            return std::unexpected(FileError::fromErrno(path));
        return {};
    }
    const int fd = open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(FileError::fromErrno(path));
    const int error = removeContents(fd);
    close(fd);
    // This call decides the result: if the folder goes, earlier errors no longer matter. If it
    // stays, the first error from inside says more than "not empty".
    if (rmdir(p.constData()) != 0)
        return std::unexpected(FileError{error ? error : errno, path});
    return {};
}

} // namespace lindric::FileOps
