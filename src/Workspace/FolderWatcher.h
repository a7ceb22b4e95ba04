#pragma once
// A stream of lists of changed files below one folder. Each element is one
// delivery: the files created, changed, renamed or touched, in the order seen,
// never empty; folders, links and files that ended up removed are left out.
// The first change after a quiet spell arrives at once, later ones are collected
// for the latency. The buffer is unbounded: nothing is lost to a slow reader.
// Ending the stream (destroying it) stops watching at once.
//
// The stream lives on the thread that asked for it; the watching itself runs
// on a thread of its own. It finishes when the watched folder itself goes
// (removed, moved away or replaced), so that its owner can make the folder
// again and ask for a new stream.

#include "Platform/FolderEvents/FolderEvents.h"

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

namespace lindric {

// FolderSkip (FolderEvents.h) names the folders below the watched one that get
// no watch, nor anything inside them. An idea's folder is watched for results,
// which never come from hidden folders (.git) or dependency folders: its owner
// passes {hiddenFolders = true, ResultTarget::ignoredFolderNames()}, so a large
// node_modules costs no watch. The inbox is watched whole.
class FolderChanges : public QObject {
    Q_OBJECT
public:
    ~FolderChanges() override;

    // The next delivery; nothing once the stream has finished and its buffer
    // is empty: at once when the folder could not be watched, after the last
    // delivery when the folder went, or when the stream is destroyed while a
    // reader waits. One reader at a time.
    QCoro::Task<std::optional<QStringList>> next();

    // Takes every delivery waiting in the buffer.
    QList<QStringList> takeAll();

    // Whether no delivery will be added any more.
    bool isFinished() const { return m_finished; }

signals:
    // A delivery was added to the buffer.
    void available();
    // The watched folder went; every delivery before it is in the buffer.
    void finished();

private:
    friend struct FolderWatcher;
    FolderChanges() = default;
    void push(const QStringList &batch);
    void finish();
    void wake();

    std::unique_ptr<FolderEvents> m_events;
    std::deque<QStringList> m_buffer;
    bool m_finished = false;
    std::coroutine_handle<> m_reader; // suspended in next()
};

struct FolderWatcher {
    static constexpr std::chrono::milliseconds latency{300};

    // Starts watching the folder's tree; the stream belongs to the caller and
    // its signals arrive on the caller's thread. Every folder of the tree not
    // skipped is watched when this returns.
    static std::unique_ptr<FolderChanges> changes(const QString &folder,
                                                  std::chrono::milliseconds latency = FolderWatcher::latency,
                                                  const FolderSkip &skip = {});
    static std::unique_ptr<FolderChanges> changes(const QString &folder, const FolderSkip &skip);
};

} // namespace lindric
