#include "AgentKit/Claude/ClaudeTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <sys/stat.h>

#include <ctime>
#include <mutex>
#include <optional>

namespace lindric::ClaudeTrust {

namespace {

// What identifies one version of the configuration file.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const Stamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Stamp stampOf(const struct stat &info)
{
    return Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// A file changed this recently may be written again within the same tick of the
// file system's coarse clock, keeping its stamp; its contents are not kept.
constexpr qint64 settledNanoseconds = 100'000'000;

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool isSettled(const Stamp &stamp)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now) - nanoseconds(stamp.modified) > settledNanoseconds;
}

// The folders the file marks as trusted. Claude Code's file grows to megabytes
// and every Claude launch asks, so the last file read is kept while its stamp
// stays the same.
struct TrustTable {
    QString config;
    Stamp stamp;
    QSet<QString> trusted;
};

std::optional<QSet<QString>> trustedFolders(const QString &config)
{
    static std::mutex mutex;
    static std::optional<TrustTable> cached;

    QFile file(config);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    struct stat info {};
    if (fstat(file.handle(), &info) != 0)
        return std::nullopt;
    const Stamp stamp = stampOf(info);
    {
        const std::lock_guard lock(mutex);
        if (cached && cached->config == config && cached->stamp == stamp)
            return cached->trusted;
    }

    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue projectsValue = document.object().value(u"projects");
    if (!projectsValue.isObject())
        return std::nullopt;
    const QJsonObject projects = projectsValue.toObject();
    QSet<QString> trusted;
    for (auto it = projects.begin(); it != projects.end(); ++it) {
        if (it.value().isObject() && it.value().toObject().value(u"hasTrustDialogAccepted") == QJsonValue(true))
            trusted.insert(it.key());
    }
    if (isSettled(stamp)) {
        const std::lock_guard lock(mutex);
        cached = TrustTable{config, stamp, trusted};
    }
    return trusted;
}

// Whether `folder` (clean and absolute) or one of its ancestors is in `trusted`.
bool isTrustedWalkingUp(const QSet<QString> &trusted, QString folder)
{
    while (true) {
        if (trusted.contains(folder))
            return true;
        const qsizetype slash = folder.lastIndexOf(u'/');
        if (slash < 0)
            return false;
        const QString parent = slash == 0 ? QStringLiteral("/") : folder.left(slash);
        if (parent == folder)
            return false;
        folder = parent;
    }
}

// `folder` (clean and absolute) with every link resolved: the nearest folder
// on the way up that exists, resolved, with the part below it that does not
// exist yet kept as written.
QString physicalPath(const QString &folder)
{
    QString existing = folder;
    QString rest;
    while (true) {
        const QString resolved = QFileInfo(existing).canonicalFilePath();
        if (!resolved.isEmpty())
            return rest.isEmpty() ? resolved : QDir::cleanPath(resolved + rest);
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash <= 0)
            return folder;
        rest.prepend(existing.mid(slash));
        existing = existing.left(slash);
    }
}

} // namespace

QString configFile()
{
    static const QString file = QDir::homePath() + QStringLiteral("/.claude.json");
    return file;
}

bool isTrusted(const QString &path, const QString &config)
{
    const std::optional<QSet<QString>> trusted = trustedFolders(config);
    if (!trusted)
        return false;

    // cleanPath removes ".", ".." and any trailing "/" (but keeps "/" itself).
    const QString written =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    if (isTrustedWalkingUp(*trusted, written))
        return true;
    // Claude Code records the folder it runs in by its physical path, so a
    // folder reached through a symbolic link (a linked home, say) is trusted
    // under the path the links lead to.
    const QString physical = physicalPath(written);
    return physical != written && isTrustedWalkingUp(*trusted, physical);
}

} // namespace lindric::ClaudeTrust
