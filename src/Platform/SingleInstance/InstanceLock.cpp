#include "Platform/SingleInstance/InstanceLock.h"

#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <csignal>

namespace lindric {

InstanceLock::InstanceLock(const QString &lockFile) : m_lock(lockFile)
{
    // Never stale by age: only a holder that is gone gives it up.
    m_lock.setStaleLockTime(0);
}

QString InstanceLock::file(const QString &folder, const QString &identifier)
{
    return folder + QStringLiteral("/.") + identifier + QStringLiteral(".lock");
}

InstanceLock::Outcome InstanceLock::take()
{
    if (m_lock.tryLock(0))
        return Outcome::taken;
    switch (m_lock.error()) {
    case QLockFile::LockFailedError:
        // QLockFile has already removed a lock whose holder is gone on this
        // host; what is left is held by a live process, or by another host
        // sharing the folder, which counts as held too.
        return Outcome::held;
    case QLockFile::PermissionError:
    case QLockFile::UnknownError:
    case QLockFile::NoError:
        break;
    }
    return Outcome::unguarded;
}

bool InstanceLock::isHeldByLiveProcess(const QString &lockFile)
{
    if (!QFileInfo(lockFile).isFile())
        return false;
    const QLockFile lock(lockFile);
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0)
        return false;
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return false;
    // EPERM: the process exists but belongs to someone else.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace lindric
