/*
 * Reads process parentage, a process's socket inodes and the listening TCP ports from a proc tree
 * whose root the caller passes in. The process table from processes() is the input of
 * descendants(), and the inodes from socketInodes() are the keys of the map from
 * listeningTcpSockets(), so a caller can go from a process to its ports. Entries that vanish or do
 * not parse are skipped, and an unreadable root gives empty results. No state is kept between
 * calls.
 */
#include "ProcFs.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QSet>

namespace lindric::ProcFs {
namespace {

// Reads a small /proc file whole; empty when it cannot be read.
QByteArray readSmallFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray data;
    char buffer[65536];
    // Reads until end of file rather than trusting a size, since /proc files commonly report a
    // length of 0.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A failed read discards the part already collected, so callers never parse a
            // truncated table.
            data.clear();
            break;
        }
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

// Accepts the text only if all of it is one number that fits T: "12x", an empty view and an
// overflowing value each give nothing.
template <typename T>
std::optional<T> parseNumber(QByteArrayView text, int base = 10)
{
    T value{};
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value, base);
    if (ec != std::errc() || ptr != end || begin == end)
        return std::nullopt;
    return value;
}

bool isAllDigits(const char* name)
{
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// Lists the entries of a folder whose names are plain numbers, in ascending order. Names such as
// "." and "self" fail the digit test, and numbers too large for qint32 are dropped. A folder that
// cannot be opened gives an empty list.
QList<qint32> numericEntries(const QByteArray& folder)
{
    QList<qint32> ids;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return ids;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isAllDigits(entry->d_name))
            continue;
        if (const auto id = parseNumber<qint32>(QByteArrayView(entry->d_name)))
            ids.append(*id);
    }
    ::closedir(dir);
    // readdir() promises no order, so sorting is what makes the result repeatable.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

std::optional<ProcessEntry> parseStat(QByteArrayView stat)
{
    // "<pid> (<comm>) <state> <ppid> ..."; comm may hold spaces and parentheses.
    const qsizetype open = stat.indexOf('(');
    // The last ')' ends the name, because the name may contain one itself: in "42 (a) b) S 7 1"
    // the rest becomes "S 7 1", giving pid 42 and parent 7.
    const qsizetype close = stat.lastIndexOf(')');
    if (open <= 0 || close < open)
        return std::nullopt;
    const auto pid = parseNumber<qint32>(stat.first(open).trimmed());
    if (!pid)
        return std::nullopt;
    QByteArrayView rest = stat.sliced(close + 1).trimmed();
    // state
    qsizetype space = rest.indexOf(' ');
    if (space < 0)
        return std::nullopt;
    rest = rest.sliced(space + 1);
    space = rest.indexOf(' ');
    // A parent that is the last field has no space after it, so the whole rest is taken then.
    const auto parent = parseNumber<qint32>(space < 0 ? rest : rest.first(space));
    if (!parent)
        return std::nullopt;
    return ProcessEntry{*pid, *parent};
}

// Each stat file is opened relative to the root's descriptor, so the path stays short: at most ten
// digits plus "/stat", well inside the 32 bytes. The table comes out in ascending pid order.
QList<ProcessEntry> processes(const QString& procRoot)
{
    const QByteArray root = procRoot.toLocal8Bit();
    QList<ProcessEntry> table;
    const int rootFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return table;
    const QList<qint32> pids = numericEntries(root);
    table.reserve(pids.size());
    char path[32];
    char buffer[1024];
    for (qint32 pid : pids) {
        std::snprintf(path, sizeof path, "%d/stat", pid);
        const int fd = ::openat(rootFd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // ended meanwhile
        // The fields we need lie well within the first kilobyte.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        // A process may also end between the open and the read, which then fails or returns
        // nothing.
        if (n <= 0)
            continue;
        if (const auto entry = parseStat(QByteArrayView(buffer, n)))
            table.append(*entry);
    }
    ::close(rootFd);
    return table;
}

// Walks the tree depth first with an explicit stack and leaves out the root itself. A pid is added
// before its children are pushed, so parents precede their descendants: for root 1 with children 2
// and 3, and 4 under 3, the result is 3, 4, 2.
QList<qint32> descendants(qint32 root, const QList<ProcessEntry>& table)
{
    QHash<qint32, QList<qint32>> children;
    for (const ProcessEntry& entry : table)
        if (entry.pid != entry.parent)
            children[entry.parent].append(entry.pid);

    QList<qint32> result;
    // Seeding with the root keeps it out of the result, and the set ends the walk even if the
    // table holds a parent cycle or a duplicate pid.
    QSet<qint32> seen{root};
    QList<qint32> stack = children.value(root);
    while (!stack.isEmpty()) {
        const qint32 pid = stack.takeLast();
        if (seen.contains(pid))
            continue;
        seen.insert(pid);
        result.append(pid);
        stack.append(children.value(pid));
    }
    return result;
}

// Finds sockets by the link text of each descriptor. The result is empty when the fd folder cannot
// be opened, for instance for another user's process.
QList<quint64> socketInodes(qint32 pid, const QString& procRoot)
{
    const QByteArray fdFolder = procRoot.toLocal8Bit() + '/' + QByteArray::number(pid) + "/fd";
    QList<quint64> inodes;
    for (qint32 fd : numericEntries(fdFolder)) {
        char target[128];
        const QByteArray link = fdFolder + '/' + QByteArray::number(fd);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const QByteArrayView text(target, n);
        if (!text.startsWith("socket:[") || !text.endsWith(']'))
            continue;
        // Cuts off the 8 characters of "socket:[" and the final ']': "socket:[12345]" has 14
        // characters, so 5 are taken from position 8.
        if (const auto inode = parseNumber<quint64>(text.sliced(8, text.size() - 9)))
            inodes.append(*inode);
    }
    return inodes;
}

// Adds the listening sockets of one table to the map, inode to local port, and keeps what the map
// already holds for other inodes. Rows that are short or malformed are skipped.
void parseNetTcp(QByteArrayView table, QHash<quint64, int>& into)
{
    // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid  timeout inode"
    //  "0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 12345 ..."
    constexpr QByteArrayView listen("0A");
    qsizetype lineStart = 0;
    bool header = true;
    while (lineStart < table.size()) {
        qsizetype lineEnd = table.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = table.size();
        const QByteArrayView line = table.sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (header) {
            header = false;
            continue;
        }
        QByteArrayView fields[10];
        int count = 0;
        qsizetype i = 0;
        // Splits on runs of spaces, since the columns are padded, and stops after ten fields
        // because the inode is the tenth. The views point into the table, so nothing is copied.
        while (count < 10 && i < line.size()) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            const qsizetype start = i;
            while (i < line.size() && line[i] != ' ')
                ++i;
            if (i > start)
                fields[count++] = line.sliced(start, i - start);
        }
        if (count < 10 || fields[3] != listen)
            continue;
        const QByteArrayView local = fields[1];
        const qsizetype colon = local.lastIndexOf(':');
        if (colon < 0)
            continue;
        // The port is hexadecimal after the last colon: "0100007F:1F90" gives 0x1F90, which is
        // 8080.
        const auto port = parseNumber<int>(local.sliced(colon + 1), 16);
        const auto inode = parseNumber<quint64>(fields[9]);
        if (port && inode && *inode != 0)
            into.insert(*inode, *port);
    }
}

namespace {

// Asks the kernel for its listening TCP sockets of one address family over
// sock_diag netlink, which visits only listening sockets (the net/tcp tables
// walk every connection bucket). False when the kernel does not answer.
bool listeningByNetlink(int family, QHash<quint64, int>& into)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // The states form a bit mask indexed by state number, so this one bit limits the dump to
    // listening sockets.
    message.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return false;
    }
    // The buffer is read through nlmsghdr pointers below, so it needs that type's alignment.
    alignas(nlmsghdr) char buffer[32768];
    bool done = false, ok = true;
    while (!done && ok) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        int left = int(n);
        // One datagram may carry several messages, and the dump may span several datagrams. The
        // breaks inside leave just this loop; the two flags end the outer one.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                ok = false;
                break;
            }
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // The port arrives in network byte order, hence ntohs().
            if (socket->idiag_state == TCP_LISTEN && socket->idiag_inode != 0)
                into.insert(socket->idiag_inode, ntohs(socket->id.idiag_sport));
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

// Maps socket inode to port for IPv4 and IPv6 together. Netlink answers for the running kernel and
// knows nothing of procRoot, so it is used for the real "/proc" alone; another root is read from
// its files.
QHash<quint64, int> listeningTcpSockets(const QString& procRoot)
{
    if (procRoot == QLatin1StringView("/proc")) {
        QHash<quint64, int> sockets;
        // Both families must succeed. If either fails, this map is dropped with whatever it
        // gathered and the text tables are read into a new one.
        if (listeningByNetlink(AF_INET, sockets) && listeningByNetlink(AF_INET6, sockets))
            return sockets;
    }
    const QByteArray root = procRoot.toLocal8Bit();
    QHash<quint64, int> sockets;
    parseNetTcp(readSmallFile(root + "/net/tcp"), sockets);
    parseNetTcp(readSmallFile(root + "/net/tcp6"), sockets);
    return sockets;
}

} // namespace lindric::ProcFs
