#include "Platform/FolderEvents/FolderEvents.h"

#include <QFile>
#include <QtGlobal>

#include <atomic>
#include <optional>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lindric {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR | IN_DONT_FOLLOW;

using Clock = std::chrono::steady_clock;

std::string joined(const std::string &folder, const char *name)
{
    return folder == "/" ? folder + name : folder + '/' + name;
}

bool isDotName(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

timespec realNow()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

bool notBefore(const timespec &a, const timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

} // namespace

struct FolderEvents::State {
    std::string root;
    int rootWatch = -1;
    dev_t rootDevice = 0;
    ino_t rootInode = 0;
    std::chrono::milliseconds latency;
    Callbacks callbacks;
    bool skipsHidden = false;
    std::unordered_set<std::string> skippedNames;
    int inotifyFd = -1;
    int stopFd = -1;
    std::thread thread;
    std::atomic<int> watches{0};
    std::atomic<bool> finished{false};

    // Owned by the thread from here on.
    std::unordered_map<int, std::string> folders; // watch descriptor -> folder path
    std::vector<std::string> pending;             // changed files, in order seen
    std::unordered_map<std::string, bool> removed; // path -> whether its last event removed it
    std::unordered_map<uint32_t, std::string> movedAway; // cookie -> folder renamed from
    bool overflowed = false;
    bool rootGone = false;
    bool warnedOutOfWatches = false;
    timespec lastDrained{};
    std::optional<Clock::time_point> lastDelivery;
    std::optional<Clock::time_point> deadline;

    ~State()
    {
        if (inotifyFd >= 0)
            close(inotifyFd);
        if (stopFd >= 0)
            close(stopFd);
    }

    bool skips(const char *name) const
    {
        return (skipsHidden && name[0] == '.') || (!skippedNames.empty() && skippedNames.contains(name));
    }

    // Whether the root is still the folder watching began with.
    bool rootIsThere() const
    {
        struct stat st;
        return lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == rootDevice
            && st.st_ino == rootInode;
    }

    // Watches `top` and every folder below it. With `report`, the regular files
    // found are changes; with `since`, only those changed from that time on.
    void watchTree(const std::string &top, bool report, const timespec *since,
                   std::unordered_map<int, std::string> &into)
    {
        std::vector<std::string> stack{top};
        while (!stack.empty()) {
            std::string folder = std::move(stack.back());
            stack.pop_back();
            // The watch comes first: what is written after it is seen as an event,
            // what was written before is found by the listing.
            const int wd = inotify_add_watch(inotifyFd, folder.c_str(), kMask);
            if (wd < 0) {
                if (errno == ENOSPC && !warnedOutOfWatches) {
                    warnedOutOfWatches = true;
                    qWarning("Out of inotify watches (fs.inotify.max_user_watches): changes below %s "
                             "are not all seen", folder.c_str());
                }
                continue; // gone already, not a folder, or out of watches
            }
            into[wd] = folder;
            DIR *dir = opendir(folder.c_str());
            if (!dir)
                continue;
            const int dfd = dirfd(dir);
            while (dirent *entry = readdir(dir)) {
                if (isDotName(entry->d_name))
                    continue;
                unsigned char type = entry->d_type;
                struct stat st;
                bool haveStat = false;
                if (type == DT_UNKNOWN || (report && since && type == DT_REG)) {
                    if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    haveStat = true;
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG
                         : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
                }
                if (type == DT_DIR && skips(entry->d_name))
                    continue;
                std::string path = joined(folder, entry->d_name);
                if (type == DT_DIR) {
                    stack.push_back(std::move(path));
                } else if (type == DT_REG && report) {
                    if (since && haveStat && !notBefore(st.st_mtim, *since) && !notBefore(st.st_ctim, *since))
                        continue;
                    addChange(std::move(path));
                }
            }
            closedir(dir);
        }
        watches.store(int(folders.size()));
    }

    void addChange(std::string path)
    {
        removed[path] = false;
        pending.push_back(std::move(path));
    }

    // The folder was renamed inside the tree: its watches stay, their paths change.
    void rekey(const std::string &from, const std::string &to)
    {
        for (auto &[wd, path] : folders) {
            if (path == from)
                path = to;
            else if (path.size() > from.size() && path.compare(0, from.size(), from) == 0
                     && path[from.size()] == '/')
                path = to + path.substr(from.size());
        }
    }

    // The folder left the tree: its watches go.
    void dropTree(const std::string &from)
    {
        for (auto it = folders.begin(); it != folders.end();) {
            const std::string &path = it->second;
            if (path == from || (path.size() > from.size() && path.compare(0, from.size(), from) == 0
                                 && path[from.size()] == '/')) {
                inotify_rm_watch(inotifyFd, it->first);
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
        watches.store(int(folders.size()));
    }

    void dropMovedAway()
    {
        for (const auto &[cookie, from] : movedAway)
            dropTree(from);
        movedAway.clear();
    }

    void handle(const inotify_event *event)
    {
        const uint32_t mask = event->mask;
        if (mask & IN_Q_OVERFLOW) {
            overflowed = true;
            return;
        }
        // The two halves of a rename are queued next to each other: any other
        // event after a lone half means the folder went out of the tree, and its
        // watches must go before events from them are taken for this tree.
        if (!movedAway.empty()
            && !((mask & IN_MOVED_TO) && (mask & IN_ISDIR) && movedAway.contains(event->cookie)))
            dropMovedAway();
        if (event->wd == rootWatch && (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
            rootGone = true;
            return;
        }
        if (mask & IN_IGNORED) {
            folders.erase(event->wd);
            watches.store(int(folders.size()));
            return;
        }
        if (event->len == 0)
            return; // about a watched folder itself; its parent reports it
        const auto found = folders.find(event->wd);
        if (found == folders.end())
            return;
        std::string path = joined(found->second, event->name);

        if (mask & IN_ISDIR) {
            const bool skipped = skips(event->name);
            if (mask & IN_CREATE) {
                if (!skipped)
                    watchTree(path, true, nullptr, folders);
            } else if (mask & IN_MOVED_FROM) {
                // A skipped folder has no watches to carry along; renamed to a
                // name that is not skipped, it is taken as a folder moved in.
                if (!skipped)
                    movedAway[event->cookie] = std::move(path);
            } else if (mask & IN_MOVED_TO) {
                const auto from = movedAway.find(event->cookie);
                if (from != movedAway.end() && skipped) {
                    dropTree(from->second);
                    movedAway.erase(from);
                } else if (from != movedAway.end()) {
                    rekey(from->second, path);
                    movedAway.erase(from);
                } else if (!skipped) {
                    // Moved in from outside: what it held is not new, but a file
                    // written into it before its watch existed is.
                    timespec since = realNow();
                    since.tv_sec -= 1;
                    watchTree(path, true, &since, folders);
                }
            }
            return;
        }
        if (mask & IN_DELETE) {
            removed[path] = true;
            return;
        }
        if (mask & (IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO))
            addChange(std::move(path));
    }

    // Reads everything queued. Returns false when the descriptor failed.
    bool drain()
    {
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t length = read(inotifyFd, buffer, sizeof buffer);
            if (length < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN)
                    break;
                return false;
            }
            if (length == 0)
                break;
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                handle(event);
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        dropMovedAway();

        if (overflowed) {
            overflowed = false;
            rescan();
        }
        lastDrained = realNow();
        return true;
    }

    // Events were lost: watch again whatever is there now, forget watches of
    // folders that went, and report the files changed since the last full read.
    void rescan()
    {
        // The root's own notices may have been lost with the rest.
        if (!rootIsThere()) {
            rootGone = true;
            return;
        }
        timespec since = lastDrained;
        since.tv_sec -= 1; // file times are coarser than the clock
        std::unordered_map<int, std::string> fresh;
        watchTree(root, true, &since, fresh);
        for (const auto &[wd, path] : folders) {
            if (!fresh.contains(wd))
                inotify_rm_watch(inotifyFd, wd);
        }
        folders = std::move(fresh);
        watches.store(int(folders.size()));
    }

    void flush()
    {
        deadline.reset();
        lastDelivery = Clock::now();
        QStringList batch;
        std::unordered_set<std::string> seen;
        for (std::string &path : pending) {
            if (!seen.insert(path).second)
                continue;
            if (removed[path])
                continue;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
                continue;
            batch.append(QFile::decodeName(QByteArray::fromStdString(path)));
        }
        pending.clear();
        removed.clear();
        if (!batch.isEmpty() && callbacks.onBatch)
            callbacks.onBatch(batch);
    }

    // Delivers what was collected, then says that the watching is over.
    void finish()
    {
        flush();
        finished = true;
        if (callbacks.onFinished)
            callbacks.onFinished();
    }

    void run()
    {
        if (watchUntilEnded())
            finish();
    }

    // Reads and delivers events until asked to stop (false), or until watching
    // cannot go on (true): the root went, or the inotify descriptor failed.
    // Either of the latter ends the stream, so that its owner can start anew.
    bool watchUntilEnded()
    {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        for (;;) {
            int timeout = -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
                timeout = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            }
            const int ready = poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR)
                return true;
            if (ready > 0 && fds[0].revents)
                return false;
            if (ready > 0 && (fds[1].revents & (POLLERR | POLLNVAL)))
                return true;
            if (ready > 0 && (fds[1].revents & POLLIN)) {
                if (!drain() || rootGone)
                    return true;
                if (!pending.empty() && !deadline) {
                    const auto now = Clock::now();
                    if (!lastDelivery || now - *lastDelivery >= latency)
                        flush();
                    else
                        deadline = *lastDelivery + latency;
                }
            }
            if (deadline && Clock::now() >= *deadline)
                flush();
        }
    }
};

std::unique_ptr<FolderEvents> FolderEvents::start(const QString &folder,
                                                  std::chrono::milliseconds latency,
                                                  Callbacks callbacks, FolderSkip skip)
{
    QByteArray root = QFile::encodeName(folder);
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    struct stat st;
    if (root.isEmpty() || lstat(root.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;

    auto state = std::make_unique<State>();
    state->root = root.toStdString();
    state->latency = latency;
    state->callbacks = std::move(callbacks);
    state->rootDevice = st.st_dev;
    state->rootInode = st.st_ino;
    state->skipsHidden = skip.hiddenFolders;
    for (const QString &name : std::as_const(skip.names))
        state->skippedNames.insert(QFile::encodeName(name).toStdString());
    state->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->inotifyFd < 0 || state->stopFd < 0)
        return nullptr;
    // The whole tree is watched before this returns: a file written into a
    // subfolder right after it is then an event like any other. The top's own
    // watch comes first, so a folder that cannot be watched at all is known.
    const int wd = inotify_add_watch(state->inotifyFd, root.constData(), kMask);
    if (wd < 0)
        return nullptr;
    state->rootWatch = wd;
    state->lastDrained = realNow();
    state->watchTree(state->root, false, nullptr, state->folders);

    State *raw = state.get();
    raw->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<FolderEvents>(new FolderEvents(std::move(state)));
}

FolderEvents::FolderEvents(std::unique_ptr<State> state) : m_state(std::move(state)) {}

FolderEvents::~FolderEvents()
{
    const uint64_t one = 1;
    [[maybe_unused]] auto written = write(m_state->stopFd, &one, sizeof one);
    if (m_state->thread.joinable())
        m_state->thread.join();
    // The state's destructor closes the inotify descriptor.
}

int FolderEvents::descriptor() const
{
    return m_state->inotifyFd;
}

int FolderEvents::watchCount() const
{
    return m_state->watches.load();
}

bool FolderEvents::hasFinished() const
{
    return m_state->finished.load();
}

} // namespace lindric
