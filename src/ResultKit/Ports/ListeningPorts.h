#pragma once

#include <QFuture>
#include <QList>

#include <utility>

namespace lindric::ListeningPorts {

// The TCP ports on which the descendants of `pid` listen (not `pid` itself),
// without duplicates, the ports of the highest process id first. Never fails:
// any problem gives an empty list. Runs on the thread pool.
QFuture<QList<int>> under(qint32 pid);

// The same, on the calling thread.
QList<int> listUnder(qint32 pid);

// The ports of (process id, port) pairs given in descriptor order per process:
// ordered by process id, highest first (stable within a process), each port
// kept at its first place only.
QList<int> ports(QList<std::pair<qint32, int>> pairs);

} // namespace lindric::ListeningPorts
