/*
 * Moves items into a Trash folder on their own mount, each with a .trashinfo file that records
 * where it came from, and brings them back. moveToTrash() tries the home Trash when the device
 * matches and otherwise the one topTrash() finds or makes at the top of the mount; moveInto() then
 * writes the record and renames the item. putBack() and originalPath() find the record again from
 * the layout alone: files/<name> belongs to info/<name>.trashinfo. Items are renamed, not copied,
 * so the choice of Trash has to fit the mount.
 */
#include "Platform/Trash/Trash.h"

#include "Platform/Trash/FileOps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lindric::Trash {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString dataHome()
{
    // A relative XDG_DATA_HOME is ignored, just like an empty one.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share"));
}

// The device of the path, or of the nearest folder above it that exists.
bool deviceOf(QString path, dev_t *device)
{
    struct stat st;
    while (!path.isEmpty()) {
        if (stat(native(path).constData(), &st) == 0) {
            *device = st.st_dev;
            return true;
        }
        // The parent of "/" is "/" again, so without this stop the loop would not end.
        if (path == QLatin1String("/"))
            break;
        path = QFileInfo(path).path();
    }
    return false;
}

// The top folder of the mount that holds `folder` (an existing, resolved
// folder): the longest mount point above it, so bind mounts count as their own.
QString mountTop(const QString &folder, dev_t device)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    QString best;
    if (mounts.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = mounts.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 5)
                continue;
            // Field 5 is the mount point, with blanks and the like written as \ooo.
            QByteArray raw = fields.at(4), point;
            for (qsizetype i = 0; i < raw.size(); ++i) {
                if (raw.at(i) == '\\' && i + 3 < raw.size()) {
                    bool ok = false;
                    // Three octal digits make one byte: "\040" is 32, a blank. The i += 3 below
                    // and the loop's own step pass over all four characters.
                    const int code = raw.mid(i + 1, 3).toInt(&ok, 8);
                    if (ok) {
                        point.append(char(code));
                        i += 3;
                        continue;
                    }
                }
                point.append(raw.at(i));
            }
            const QString mountPoint = QFile::decodeName(point);
            // The added slash keeps a mount at "/mnt/a" from claiming the folder "/mnt/ab".
            const bool above = mountPoint == QLatin1String("/") || folder == mountPoint
                || folder.startsWith(mountPoint + QLatin1Char('/'));
            // "/" is above every folder, so the longest match is the mount that holds this one:
            // "/home" wins over "/" for "/home/x".
            if (above && mountPoint.size() > best.size())
                best = mountPoint;
        }
    }
    if (!best.isEmpty())
        return best;
    // Without a usable mount list, climb for as long as the parent is on the same device. A bind
    // mount from that device goes unnoticed this way.
    QString top = folder;
    while (top != QLatin1String("/")) {
        const QString parent = QFileInfo(top).path();
        struct stat st;
        if (stat(native(parent).constData(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

// A folder that exists, is not a link and belongs to us, or is made so.
bool ownFolder(const QString &path, bool create)
{
    const QByteArray p = native(path);
    // A folder that already exists is no failure here; the checks below decide whether it will do.
    if (create && mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    // lstat() reports a link as a link, so a link to a folder is refused even if its target is
    // ours.
    return lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()
        && access(p.constData(), W_OK | X_OK) == 0;
}

std::expected<void, FileError> prepare(const QString &trash)
{
    // Both subfolders must exist before moveInto() runs, since it creates files in them but no
    // folders.
    for (const QString &sub : {QStringLiteral("/files"), QStringLiteral("/info")}) {
        if (auto made = FileOps::makePath(trash + sub, 0700); !made)
            return made;
    }
    return {};
}

QString candidateName(const QString &base, int n)
{
    // The first try keeps the plain name, later ones add the number: "a.txt", "a.txt.2",
    // "a.txt.3".
    if (n == 1)
        return base;
    return base + QLatin1Char('.') + QString::number(n);
}

} // namespace

QString homeTrash()
{
    return dataHome() + QStringLiteral("/Trash");
}

namespace {

// The Trash at the top of the mount that holds the item.
std::expected<QString, FileError> topTrash(const QString &absolute, dev_t device)
{
    char resolved[PATH_MAX];
    const QString parent = QFileInfo(absolute).path();
    // Resolves the parent and not the item, because an item that is a link must be trashed itself,
    // on the mount where the link lies.
    if (!realpath(native(parent).constData(), resolved))
        return std::unexpected(FileError::fromErrno(parent));
    const QString top = mountTop(QFile::decodeName(resolved), device);
    const QString uid = QString::number(getuid());
    // Empty for the root, so that the paths below start with one slash and not two.
    const QString prefix = top == QLatin1String("/") ? QString() : top;

    const QString shared = prefix + QStringLiteral("/.Trash");
    struct stat st;
    // The shared folder is used only if it is a real folder with the sticky bit, which keeps users
    // from removing each other's entries. Each user gets a subfolder named by user id; if that
    // cannot be had, the search goes on with .Trash-<uid>.
    if (lstat(native(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QString mine = shared + QLatin1Char('/') + uid;
        if (ownFolder(mine, true)) {
            if (auto ready = prepare(mine); ready)
                return mine;
        }
    }
    const QString own = prefix + QStringLiteral("/.Trash-") + uid;
    // Cleared so that an error left by an earlier call is not reported for this one; EACCES is
    // used when it is still 0 afterwards.
    errno = 0;
    if (!ownFolder(own, true))
        return std::unexpected(FileError{errno ? errno : EACCES, own});
    if (auto ready = prepare(own); !ready)
        return std::unexpected(ready.error());
    return own;
}

bool onHomeTrashDevice(dev_t device)
{
    dev_t homeDevice = 0;
    // The home Trash may not exist yet; deviceOf() then answers for the nearest folder above it,
    // where it would be made.
    return deviceOf(homeTrash(), &homeDevice) && homeDevice == device;
}

// Writes the .trashinfo, then renames the item into files/ under the first
// name free in both folders.
std::expected<QString, FileError> moveInto(const QString &trash, const QString &absolute, bool atMountTop)
{
    QString recorded = absolute;
    if (atMountTop) {
        // A Trash at a mount's top records paths relative to that top.
        QString top = QFileInfo(trash).path();
        // Handles both layouts: "/mnt/.Trash-1000" has "/mnt" as its parent at once, while
        // "/mnt/.Trash/1000" gives "/mnt/.Trash" first and needs a second step up.
        if (top.endsWith(QLatin1String("/.Trash")))
            top = QFileInfo(top).path();
        char resolved[PATH_MAX];
        const QString parent = QFileInfo(absolute).path();
        // The top came from a resolved path, so the item's folder is resolved too, or the prefix
        // test below could miss. The item's own name is added back unresolved, since it may be a
        // link.
        const QString real = realpath(native(parent).constData(), resolved)
            ? QDir::cleanPath(QFile::decodeName(resolved) + QLatin1Char('/') + QFileInfo(absolute).fileName())
            : absolute;
        // With the top at "/mnt/disk", "/mnt/disk/a/b" is recorded as "a/b". A path that is not
        // below the top stays absolute, which originalPath() accepts as well.
        if (top == QLatin1String("/"))
            recorded = real.mid(1);
        else if (real.startsWith(top + QLatin1Char('/')))
            recorded = real.mid(top.size() + 1);
    }
    // Slashes stay readable and a newline in a name becomes %0A, so the path cannot break out of
    // its line.
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(recorded, "/") + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8() + "\n";

    const QString base = QFileInfo(absolute).fileName();
    for (int n = 1; n < 100000; ++n) {
        const QString name = candidateName(base, n);
        const QString infoPath = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        const QString target = trash + QStringLiteral("/files/") + name;
        // O_EXCL makes creating the record the claim on the name: of two processes trashing the
        // same name, one gets EEXIST and tries the next number.
        const int fd = open(native(infoPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::unexpected(FileError::fromErrno(infoPath));
        }
        const bool written = write(fd, info.constData(), size_t(info.size())) == info.size();
        // Saved before close() and unlink() can change errno.
        const int writeError = errno;
        close(fd);
        if (!written) {
            unlink(native(infoPath).constData());
            return std::unexpected(FileError{writeError ? writeError : EIO, infoPath});
        }
        auto moved = FileOps::renameNoReplace(absolute, target);
        if (moved)
            return target;
        // The item did not move, so its record must go, or info/ would describe something that is
        // not in files/.
        unlink(native(infoPath).constData());
        // files/ can hold an item without a record. renameNoReplace() then fails with the target's
        // path, and the next number is tried.
        if (moved.error().code == EEXIST && moved.error().path == target)
            continue;
        return std::unexpected(FileError{moved.error().code, absolute});
    }
    return std::unexpected(FileError{EEXIST, trash});
}

} // namespace

std::expected<QString, FileError> trashFor(const QString &path)
{
    // Cleaning also removes a trailing slash, which would make lstat() follow a link instead of
    // looking at it. Links in the path are not resolved here.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat item;
    if (lstat(native(absolute).constData(), &item) != 0)
        return std::unexpected(FileError::fromErrno(absolute));
    if (onHomeTrashDevice(item.st_dev)) {
        // Asking for the Trash also creates it, so the returned folder is ready for use.
        if (auto ready = prepare(homeTrash()); !ready)
            return std::unexpected(ready.error());
        return homeTrash();
    }
    return topTrash(absolute, item.st_dev);
}

std::expected<QString, FileError> moveToTrash(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat item;
    if (lstat(native(absolute).constData(), &item) != 0)
        return std::unexpected(FileError::fromErrno(absolute));
    // True for "/", which has no name that could be used inside the Trash.
    if (QFileInfo(absolute).fileName().isEmpty())
        return std::unexpected(FileError{EINVAL, absolute});

    if (onHomeTrashDevice(item.st_dev)) {
        if (auto ready = prepare(homeTrash()); !ready)
            return std::unexpected(ready.error());
        auto moved = moveInto(homeTrash(), absolute, false);
        // Same device, another mount (a bind mount): the item's own mount has a Trash.
        if (moved || moved.error().code != EXDEV)
            return moved;
    }
    // Reached from another device or after EXDEV. In the second case moveInto() has already
    // removed its record from the home Trash.
    auto trash = topTrash(absolute, item.st_dev);
    if (!trash)
        return std::unexpected(trash.error());
    return moveInto(*trash, absolute, true);
}

std::expected<void, FileError> putBack(const QString &trashedPath, const QString &destination)
{
    const QString from = QDir::cleanPath(trashedPath);
    // The rename comes first: if it fails, for instance because something is already at the
    // destination, the record is still there for another try.
    if (auto moved = FileOps::renameNoReplace(from, destination); !moved)
        return moved;
    const QFileInfo inside(from);
    const QString files = inside.path();
    // Only an item directly inside a folder called "files" has a record to remove. The result of
    // unlink() is ignored, as the item is already back in place.
    if (QFileInfo(files).fileName() == QLatin1String("files")) {
        const QString infoPath = QFileInfo(files).path() + QStringLiteral("/info/")
            + inside.fileName() + QStringLiteral(".trashinfo");
        unlink(native(infoPath).constData());
    }
    return {};
}

std::optional<QString> originalPath(const QString &trashedPath)
{
    const QFileInfo inside(QDir::cleanPath(trashedPath));
    const QString files = inside.path();
    if (inside.fileName().isEmpty() || QFileInfo(files).fileName() != QLatin1String("files"))
        return std::nullopt;
    const QString trash = QFileInfo(files).path();
    const QString trashName = QFileInfo(trash).fileName();
    const QString uid = QString::number(getuid());
    // Paths in a Trash at a mount's top are relative to that top.
    QString top;
    // Works out the same top that moveInto() used: "/mnt/.Trash-1000" and "/mnt/.Trash/1000" both
    // give "/mnt". The names must carry the current user's id. For the home Trash top stays empty,
    // and other folders are refused.
    if (trashName == QLatin1String(".Trash-") + uid)
        top = QFileInfo(trash).path();
    else if (trashName == uid && QFileInfo(QFileInfo(trash).path()).fileName() == QLatin1String(".Trash"))
        top = QFileInfo(QFileInfo(trash).path()).path();
    else if (QDir::cleanPath(trash) != homeTrash())
        return std::nullopt;

    QFile info(trash + QStringLiteral("/info/") + inside.fileName() + QStringLiteral(".trashinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool inGroup = false;
    for (const QByteArray &raw : info.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // A "Path=" line counts only inside this group, and the first one found there decides
            // the result.
            inGroup = line == "[Trash Info]";
            continue;
        }
        if (!inGroup || !line.startsWith("Path="))
            continue;
        // Undoes the percent-encoding first and then decodes the bytes as a file name; 5 is the
        // length of "Path=".
        const QString recorded = QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(5)));
        if (recorded.isEmpty())
            return std::nullopt;
        if (QDir::isAbsolutePath(recorded))
            return QDir::cleanPath(recorded);
        // A relative path in the home Trash has no top to start from, so the origin is unknown.
        if (top.isEmpty())
            return std::nullopt;
        return QDir::cleanPath(top + QLatin1Char('/') + recorded);
    }
    return std::nullopt;
}

} // namespace lindric::Trash
