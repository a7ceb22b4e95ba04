/*
 * Copies a folder tree by making its folders anew and sharing each regular file's data with the
 * source through the FICLONE ioctl. cloneTree opens the source, creates the destination and hands
 * both descriptors to cloneContents, which recurses and passes files to cloneFile and links to
 * cloneLink. One Walk goes through the whole recursion with the destination's identity, a reusable
 * link buffer and the failure that stopped it. Entries are reached by folder descriptor and single
 * name; the joined paths serve error reports only. The first failure ends the walk, and cloneTree
 * then removes the destination.
 */
#include "Platform/Clone/TreeClone.h"

#include "Platform/Trash/FileOps.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace lindric::TreeClone {

namespace {

struct Walk {
    dev_t skipDevice = 0; // the destination's root, in case it lies inside the source
    ino_t skipInode = 0;
    std::vector<char> linkBuffer = std::vector<char>(4096);
    std::string failedPath; // relative to the source's root
    int failedCode = 0;
    bool cloneImpossible = false;

    // Returns false so that a caller can record and leave in one statement. cloneImpossible is set
    // only for a code from the clone call itself: an EOPNOTSUPP from fchmod stays an ordinary
    // error.
    bool fail(const std::string &relative, int code, bool fromClone = false)
    {
        failedPath = relative;
        failedCode = code;
        cloneImpossible = fromClone && meansCannotClone(code);
        return false;
    }
};

// Closes its descriptor at scope exit. Copying is deleted because two owners would close the same
// number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { if (fd >= 0) close(fd); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// Avoids a leading slash at the top: "" and "a" give "a", then "a" and "b" give "a/b".
std::string joined(const std::string &relative, const char *name)
{
    return relative.empty() ? std::string(name) : relative + '/' + name;
}

bool cloneFile(Walk &walk, int srcDir, int dstDir, const char *name, const struct stat &st,
               const std::string &relative)
{
    Fd in(openat(srcDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.fd < 0)
        return walk.fail(relative, errno);
    // O_EXCL refuses a name that is already there. The file starts as 0600 and gets its real mode
    // once it is filled.
    Fd out(openat(dstDir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.fd < 0)
        return walk.fail(relative, errno);
    // An empty file has no data to share, so it needs no clone support.
    if (st.st_size > 0 && ioctl(out.fd, FICLONE, in.fd) != 0)
        return walk.fail(relative, errno, true);
    // Unlike the mode given to openat, fchmod is not cut down by the umask.
    if (fchmod(out.fd, st.st_mode & 07777) != 0)
        return walk.fail(relative, errno);
    // Set last, because cloning data into the file changes its modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out.fd, times) != 0)
        return walk.fail(relative, errno);
    return true;
}

bool cloneLink(Walk &walk, int srcDir, int dstDir, const char *name, const struct stat &st,
               const std::string &relative)
{
    // One byte more than the target for the closing zero: a 5000-byte target grows the buffer from
    // 4096 to 5001.
    if (size_t(st.st_size) + 1 > walk.linkBuffer.size())
        walk.linkBuffer.resize(size_t(st.st_size) + 1);
    const ssize_t length = readlinkat(srcDir, name, walk.linkBuffer.data(), walk.linkBuffer.size() - 1);
    if (length < 0)
        return walk.fail(relative, errno);
    walk.linkBuffer[size_t(length)] = 0;
    if (symlinkat(walk.linkBuffer.data(), dstDir, name) != 0)
        return walk.fail(relative, errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(dstDir, name, times, AT_SYMLINK_NOFOLLOW); // not every file system keeps link times
    return true;
}

// Copies the contents of srcDir into dstDir (an empty folder the walk made).
bool cloneContents(Walk &walk, int srcDir, int dstDir, const std::string &relative)
{
    // closedir closes the descriptor its stream was given, so the stream gets a duplicate and
    // srcDir stays usable for the calls by name.
    const int listFd = dup(srcDir);
    if (listFd < 0)
        return walk.fail(relative, errno);
    DIR *dir = fdopendir(listFd);
    if (!dir) {
        const int error = errno;
        close(listFd);
        return walk.fail(relative, error);
    }
    bool ok = true;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared again after each entry, since the work on that entry may have set it.
    errno = 0;
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        const std::string path = joined(relative, name);
        struct stat st;
        if (fstatat(srcDir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = walk.fail(path, errno);
            break;
        }
        if (S_ISREG(st.st_mode)) {
            ok = cloneFile(walk, srcDir, dstDir, name, st, path);
        } else if (S_ISLNK(st.st_mode)) {
            ok = cloneLink(walk, srcDir, dstDir, name, st, path);
        } else if (S_ISDIR(st.st_mode)) {
            // Device and inode identify the folder whatever path leads to it. Copying /a to /a/b
            // would otherwise descend into its own output.
            if (st.st_dev == walk.skipDevice && st.st_ino == walk.skipInode)
                continue; // the copy being made, inside what it copies
            Fd child(openat(srcDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.fd < 0) {
                ok = walk.fail(path, errno);
                break;
            }
            if (mkdirat(dstDir, name, 0700) != 0) {
                ok = walk.fail(path, errno);
                break;
            }
            Fd made(openat(dstDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made.fd < 0) {
                ok = walk.fail(path, errno);
                break;
            }
            ok = cloneContents(walk, child.fd, made.fd, path);
            if (ok) {
                // Mode and times last: a read-only folder must still be filled,
                // and filling it changes its times.
                const struct timespec times[2] = {st.st_atim, st.st_mtim};
                if (fchmod(made.fd, st.st_mode & 07777) != 0 || futimens(made.fd, times) != 0)
                    ok = walk.fail(path, errno);
            }
        }
        // Sockets, pipes and devices are skipped.
        if (!ok)
            break;
        errno = 0;
    }
    if (ok && errno != 0)
        ok = walk.fail(relative, errno);
    closedir(dir);
    return ok;
}

} // namespace

// EXDEV means two different file systems, the other two that the operation is not supported. On
// Linux those two have the same value.
bool meansCannotClone(int code)
{
    return code == EXDEV || code == EOPNOTSUPP || code == ENOTSUP;
}

std::expected<void, Error> cloneTree(const QString &source, const QString &destination)
{
    const QByteArray src = QFile::encodeName(source);
    const QByteArray dst = QFile::encodeName(destination);

    // No O_NOFOLLOW here: a source path that is itself a link to a folder is followed, unlike
    // links inside the tree.
    Fd root(open(src.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0)
        return std::unexpected(Error{false, FileError::fromErrno(source)});
    struct stat rootStat;
    if (fstat(root.fd, &rootStat) != 0)
        return std::unexpected(Error{false, FileError::fromErrno(source)});

    // Nothing at the destination is ours until this succeeds.
    if (mkdir(dst.constData(), 0700) != 0)
        return std::unexpected(Error{false, FileError::fromErrno(destination)});

    Walk walk;
    bool ok = false;
    {
        // This scope closes the destination's descriptor before removeTree runs.
        Fd made(open(dst.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat madeStat;
        if (made.fd < 0 || fstat(made.fd, &madeStat) != 0) {
            walk.fail(std::string(), errno);
        } else {
            walk.skipDevice = madeStat.st_dev;
            walk.skipInode = madeStat.st_ino;
            ok = cloneContents(walk, root.fd, made.fd, std::string());
            if (ok) {
                const struct timespec times[2] = {rootStat.st_atim, rootStat.st_mtim};
                if (fchmod(made.fd, rootStat.st_mode & 07777) != 0 || futimens(made.fd, times) != 0)
                    ok = walk.fail(std::string(), errno);
            }
        }
    }
    if (ok)
        return {};

    // The folder was made by this call, so it may be removed. The walk's own error is the one
    // reported.
    FileOps::removeTree(destination);
    // Failures on either side are reported by the source path: "/a" and "b/c" give "/a/b/c", and
    // an empty relative path means the root itself.
    QString failed = source;
    if (!walk.failedPath.empty())
        failed += QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(walk.failedPath));
    return std::unexpected(Error{walk.cloneImpossible, FileError{walk.failedCode, failed}});
}

} // namespace lindric::TreeClone
