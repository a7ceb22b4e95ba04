#pragma once
// Awaiting work that runs off the main thread, from a coroutine on it.
//
// Work that blocks while a child process runs (git, a login shell, an agent
// asked once) goes to processPool(), never to QThreadPool::globalInstance():
// the global pool has one thread per processor, and a few children that run
// for seconds would hold it and delay every other task queued there.

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <type_traits>
#include <utility>

namespace lindric {

// The result of `future`, awaited. The one coroutine between a caller and work
// already queued: callers are plain functions that queue the work and return
// this task, so no lambda captures a coroutine parameter, and the future and
// the result stay locals (GCC 12 destroys temporaries of a co_await expression
// twice, and mishandles `co_return co_await`).
template <typename T>
QCoro::Task<T> awaited(QFuture<T> future)
{
    T result = co_await future;
    co_return result;
}

inline QCoro::Task<> awaited(QFuture<void> future)
{
    co_await future;
}

// The pool for work that waits on child processes. It grows as far as there
// are such waits (a thread each, up to a bound no real use reaches) and lets
// idle threads go after a while.
QThreadPool *processPool();

// Runs `work` on `pool` and awaits its result.
template <typename Work>
auto awaitedOn(QThreadPool *pool, Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    return awaited(QtConcurrent::run(pool, std::move(work)));
}

// Runs `work`, which waits on a child process, on processPool() and awaits its result.
template <typename Work>
auto awaitedProcess(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    return awaitedOn(processPool(), std::move(work));
}

} // namespace lindric
