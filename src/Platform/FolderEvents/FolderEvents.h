#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace lindric {

// Folders that get no watch, nor does anything below them. The watched folder
// itself is never skipped.
struct FolderSkip {
    bool hiddenFolders = false; // names starting with "."
    QStringList names;          // exact, case-sensitive folder names
    bool operator==(const FolderSkip &) const = default;
};

// Recursive inotify watching of one folder tree, delivering lists of changed
// files. Every folder of the tree gets a watch, except those the skip rule names
// (and everything below them); folders made later are watched and scanned at
// once (so files written into them before their watch existed still arrive),
// renamed folders keep their watches, removed ones are dropped, and a queue
// overflow is answered by a rescan of what changed recently. When the kernel
// refuses a watch (out of watches), that is said once in the log and what is
// watched stays watched.
//
// The watched folder itself going (removed, moved away, replaced by another, or
// its file system unmounted) ends the watching, as does a failing inotify
// descriptor: what was collected is delivered, then onFinished is called and
// the thread ends.
//
// Kept: creation, change, rename (both names), metadata and owner changes of
// files. Dropped: anything about folders or symbolic links, files that ended up
// removed within a delivery, and the watcher's own notices.
//
// Delivery: the first change after a quiet spell of at least `latency` is
// delivered at once; changes after it are collected until `latency` has passed
// since that delivery. A delivery holds each path once, in the order first seen.
class FolderEvents {
public:
    struct Callbacks {
        // Called on the watcher's own thread with each non-empty delivery.
        std::function<void(const QStringList &)> onBatch;
        // Called on the watcher's own thread, once, when the watched folder
        // itself has gone (or watching failed); nothing is delivered after it.
        std::function<void()> onFinished;
    };

    // Starts watching `folder`, which must be a folder (not a link to one).
    // Returns nothing when the folder cannot be watched at all. Every folder of
    // the tree has its watch when this returns, so nothing written afterwards
    // is missed; the rest happens on the watcher's own thread.
    static std::unique_ptr<FolderEvents> start(const QString &folder,
                                               std::chrono::milliseconds latency,
                                               Callbacks callbacks, FolderSkip skip = {});

    // Stops the thread and closes the inotify descriptor before it returns.
    ~FolderEvents();

    FolderEvents(const FolderEvents &) = delete;
    FolderEvents &operator=(const FolderEvents &) = delete;

    // The inotify descriptor (for diagnostics).
    int descriptor() const;
    // The number of folders with a watch right now.
    int watchCount() const;
    // Whether the watched folder has gone and watching has ended.
    bool hasFinished() const;

    static constexpr std::chrono::milliseconds defaultLatency{300};

    struct State;

private:
    explicit FolderEvents(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace lindric
