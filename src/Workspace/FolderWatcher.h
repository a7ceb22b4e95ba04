#pragma once
// A stream of lists of changed files below one folder. Each element is one
// delivery: the files created, changed, renamed or touched, in the order seen,
// never empty; folders, links and files that ended up removed are left out.
// The first change after a quiet spell arrives at once, later ones are collected
// for the latency. The buffer is unbounded: nothing is lost to a slow reader.
// Ending the stream (destroying it) stops watching at once.

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

namespace lindric {

class FolderEvents;

class FolderChanges : public QObject {
    Q_OBJECT
public:
    ~FolderChanges() override;

    // The next delivery; nothing once the stream has finished: at once when the
    // folder could not be watched, or when the stream is destroyed while a
    // reader waits. It never finishes otherwise. One reader at a time.
    QCoro::Task<std::optional<QStringList>> next();

    // Takes every delivery waiting in the buffer.
    QList<QStringList> takeAll();

    bool isFinished() const { return m_finished; }
    // Whether every folder that was there at the start is watched.
    bool isReady() const { return m_ready; }

signals:
    // A delivery was added to the buffer.
    void available();
    void ready();

private:
    friend struct FolderWatcher;
    FolderChanges() = default;
    void push(const QStringList &batch);
    void wake();

    std::unique_ptr<FolderEvents> m_events;
    std::deque<QStringList> m_buffer;
    bool m_finished = false;
    bool m_ready = false;
    std::coroutine_handle<> m_reader; // suspended in next()
};

struct FolderWatcher {
    static constexpr std::chrono::milliseconds latency{300};

    // Starts watching the folder's tree; the stream belongs to the caller and
    // its signals arrive on the caller's thread.
    static std::unique_ptr<FolderChanges> changes(const QString &folder,
                                                  std::chrono::milliseconds latency = FolderWatcher::latency);
};

} // namespace lindric
