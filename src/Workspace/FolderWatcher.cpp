#include "Workspace/FolderWatcher.h"

#include <QMetaObject>
#include <QPointer>

#include <coroutine>
#include <utility>

namespace lindric {

FolderChanges::~FolderChanges()
{
    m_events.reset(); // joins the watcher's thread and closes its descriptor
    // A reader waiting in next() gets the end of the stream rather than waiting forever.
    m_buffer.clear();
    m_finished = true;
    wake();
}

void FolderChanges::push(const QStringList &batch)
{
    m_buffer.push_back(batch);
    emit available();
    wake();
}

void FolderChanges::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // The reader, or a slot of the owner, may destroy the stream.
    QPointer<FolderChanges> self(this);
    wake();
    if (self)
        emit finished();
}

QList<QStringList> FolderChanges::takeAll()
{
    QList<QStringList> all(m_buffer.begin(), m_buffer.end());
    m_buffer.clear();
    return all;
}

namespace {

// Suspends a reader until the stream has a delivery or has finished.
struct Arrival {
    std::coroutine_handle<> *slot;
    bool ready;
    bool await_ready() const noexcept { return ready; }
    void await_suspend(std::coroutine_handle<> reader) noexcept { *slot = reader; }
    void await_resume() const noexcept {}
};

} // namespace

void FolderChanges::wake()
{
    if (m_reader)
        std::exchange(m_reader, {}).resume();
}

QCoro::Task<std::optional<QStringList>> FolderChanges::next()
{
    while (m_buffer.empty()) {
        if (m_finished)
            co_return std::nullopt;
        co_await Arrival{&m_reader, false};
    }
    QStringList batch = std::move(m_buffer.front());
    m_buffer.pop_front();
    co_return batch;
}

std::unique_ptr<FolderChanges> FolderWatcher::changes(const QString &folder, const FolderSkip &skip)
{
    return changes(folder, latency, skip);
}

std::unique_ptr<FolderChanges> FolderWatcher::changes(const QString &folder, std::chrono::milliseconds latency,
                                                      const FolderSkip &skip)
{
    std::unique_ptr<FolderChanges> stream(new FolderChanges);
    FolderChanges *target = stream.get();
    FolderEvents::Callbacks callbacks;
    // Both run on the watcher's thread; the stream's destructor joins that
    // thread before the stream goes, and queued calls to a deleted stream are dropped.
    callbacks.onBatch = [target](const QStringList &batch) {
        QMetaObject::invokeMethod(target, [target, batch] { target->push(batch); }, Qt::QueuedConnection);
    };
    // Queued behind the last delivery, so a reader gets every delivery first.
    callbacks.onFinished = [target] {
        QMetaObject::invokeMethod(target, [target] { target->finish(); }, Qt::QueuedConnection);
    };
    stream->m_events = FolderEvents::start(folder, latency, std::move(callbacks), skip);
    if (!stream->m_events)
        stream->m_finished = true;
    return stream;
}

} // namespace lindric
