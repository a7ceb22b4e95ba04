#pragma once

// Holds the only thread of the global thread pool for as long as it lives, so
// a test can show that some work never waits behind that pool (which has one
// thread per processor and may be busy for seconds in the application).

#include <QFuture>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace lindric::testing {

class HeldGlobalPool {
public:
    HeldGlobalPool() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        m_holder = QtConcurrent::run([this] { m_release.acquire(); });
    }
    ~HeldGlobalPool()
    {
        m_release.release();
        m_holder.waitForFinished();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    HeldGlobalPool(const HeldGlobalPool &) = delete;
    HeldGlobalPool &operator=(const HeldGlobalPool &) = delete;

private:
    int m_threads;
    QSemaphore m_release;
    QFuture<void> m_holder;
};

} // namespace lindric::testing
