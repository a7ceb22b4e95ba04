#pragma once
// One of the application's private exchange folders, followed for as long as
// its owner lives. When the folder goes (removed, moved away or replaced), it
// is made again with mode 0700 and watched anew, so that a file written into
// it is never left unseen.

#include "Workspace/FolderWatcher.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace lindric {

class FollowedFolder {
public:
    // Follows `folder` until `owner` is destroyed; the watch belongs to the
    // owner, so that destroying the owner ends a wait in next(). Changes after
    // the first of a burst are collected for `latency` (FolderWatcher).
    FollowedFolder(QString folder, QObject *owner,
                   std::chrono::milliseconds latency = FolderWatcher::latency);
    ~FollowedFolder();
    FollowedFolder(const FollowedFolder &) = delete;
    FollowedFolder &operator=(const FollowedFolder &) = delete;

    // The next files to take. Each watch begins with what the folder already
    // holds, oldest first (written before the watch, or while the folder was
    // made again; the watcher may report some of them once more), then the
    // batches the watcher delivers. Nothing once the owner has gone or the
    // folder cannot be made again. One caller at a time.
    QCoro::Task<std::optional<QStringList>> next();

private:
    QString m_folder;
    QPointer<QObject> m_owner;
    std::chrono::milliseconds m_latency;
    QPointer<FolderChanges> m_changes;
    QElapsedTimer m_watched;
};

} // namespace lindric
