#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace lindric::ProcFs {

// One process as /proc/<pid>/stat describes it.
struct ProcessEntry {
    qint32 pid = 0;
    qint32 parent = 0;
    bool operator==(const ProcessEntry&) const = default;
};

// Every process in the system, by ascending id. Processes that end while the
// table is read are left out. `procRoot` is the proc mount (tests pass a copy).
QList<ProcessEntry> processes(const QString& procRoot = QStringLiteral("/proc"));

// The pid and parent pid of a stat line; nothing when it does not parse.
std::optional<ProcessEntry> parseStat(QByteArrayView stat);

// The ids below `root`, depth first, the most recently listed child of each
// process first; `root` itself is never included. Each id is visited at most
// once, so a table read while ids were reused cannot loop.
QList<qint32> descendants(qint32 root, const QList<ProcessEntry>& table);

// The inodes of the sockets a process has open, in descriptor order. Empty
// when the process is gone or belongs to someone we may not look at.
QList<quint64> socketInodes(qint32 pid, const QString& procRoot = QStringLiteral("/proc"));

// Listening TCP sockets (IPv4 and IPv6) of our network namespace: socket inode
// to local port. Asked of the kernel's socket diagnostics, else read from
// net/tcp and net/tcp6.
QHash<quint64, int> listeningTcpSockets(const QString& procRoot = QStringLiteral("/proc"));

// The listening sockets of one net/tcp or net/tcp6 table, added to `into`.
void parseNetTcp(QByteArrayView table, QHash<quint64, int>& into);

} // namespace lindric::ProcFs
