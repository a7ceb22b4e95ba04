/*
 * Asks the kernel about one process id, by a signal probe or by its /proc link, and keeps no state
 * between calls.
 */
#include "Platform/ProcessInfo/ProcessInfo.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace lindric::ProcessInfo {

bool isAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    if (::kill(pid, 0) == 0)
        return true;
    return errno == EPERM;
}

QString executablePath(pid_t pid)
{
    if (pid <= 0)
        return {};
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    std::array<char, 4096> buffer{};
    // readlink writes no terminating zero, so the path is built from the returned length; a target
    // longer than 4096 bytes would come back cut.
    const ssize_t length = ::readlink(link.constData(), buffer.data(), buffer.size());
    if (length <= 0)
        return {};
    QByteArray path(buffer.data(), qsizetype(length));
    static constexpr QByteArrayView deleted = " (deleted)";
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return QFile::decodeName(path);
}

} // namespace lindric::ProcessInfo
