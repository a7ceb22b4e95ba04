/*
 * Finds the TCP ports that a process's descendants listen on by joining two lookups: the listening
 * sockets by inode, and the socket inodes each descendant holds. listUnder() gathers the pairs and
 * ports() orders them; under() does the same work on the thread pool.
 */
#include "ListeningPorts.h"

#include "Platform/ProcFs/ProcFs.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace lindric::ListeningPorts {

QList<int> ports(QList<std::pair<qint32, int>> pairs)
{
    // The sort must be stable to keep each process's descriptor order: (10, 80), (20, 3000), (20,
    // 80) gives 3000, 80.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<int> result;
    QSet<int> taken;
    for (const auto& [pid, port] : pairs) {
        if (taken.contains(port))
            continue;
        taken.insert(port);
        result.append(port);
    }
    return result;
}

QList<int> listUnder(qint32 pid)
{
    const QList<qint32> below = ProcFs::descendants(pid, ProcFs::processes());
    if (below.isEmpty())
        return {};
    const QHash<quint64, int> listening = ProcFs::listeningTcpSockets();
    if (listening.isEmpty())
        return {};
    QList<std::pair<qint32, int>> pairs;
    for (qint32 process : below) {
        for (quint64 inode : ProcFs::socketInodes(process)) {
            const auto found = listening.constFind(inode);
            if (found != listening.constEnd())
                pairs.append({process, *found});
        }
    }
    return ports(std::move(pairs));
}

QFuture<QList<int>> under(qint32 pid)
{
    return QtConcurrent::run([pid] { return listUnder(pid); });
}

} // namespace lindric::ListeningPorts
