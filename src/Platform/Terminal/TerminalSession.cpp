/*
 * Runs a program on a pseudo-terminal and its screen emulation on separate threads. One I/O thread
 * reads the program's output into the session's inbox; the emulation thread the session is pinned
 * to feeds it to the core and copies a snapshot into a published frame, which the view's thread
 * takes. Keys, pastes and the core's answers travel back through the emulation thread into an
 * outbox that the I/O thread writes. The threads meet in one SessionState, whose fields are
 * grouped by the thread or lock they belong to. Tasks posted to a thread run in posting order, and
 * the code relies on that order throughout.
 */
#include "Platform/Terminal/TerminalSession.h"

#include "Platform/Terminal/OutputTap.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lindric {

namespace terminal_detail {

using Clock = std::chrono::steady_clock;

// Output read from a program but not yet parsed, per session: past this the
// I/O thread stops reading that master until the emulation side caught up
// (the program then blocks in its writes, as with any terminal).
constexpr size_t inboxLimit = size_t(2) << 20;
// The emulation side feeds the core in pieces of at most this much, and
// parses at most `turnBytes` of one session before it looks at the others it
// serves.
constexpr size_t feedPiece = size_t(64) << 10;
// Eight full pieces. The budget is checked before each piece, so a turn can run over by less than
// one: with 500 KiB fed, a further 64 KiB piece still goes in and the turn ends at 564 KiB.
constexpr size_t turnBytes = size_t(512) << 10;
// How long the end of a program waits for output still in the terminal when
// children keep it open.
constexpr auto lateOutput = std::chrono::milliseconds(150);
// Polling step for a program whose pidfd is missing or could not be registered, both while it is
// installed and after it was retired.
constexpr auto reapInterval = std::chrono::milliseconds(20);

class EmulationThread;
class IoThread;
struct SessionState;

// An epoll-driven thread with a task queue (the shared base of the I/O thread
// and the emulation threads).
class LoopThread {
public:
    // Callable from any thread. Tasks run in posting order and without m_mutex held, so a task may
    // post others; those wait for the loop's next round.
    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        // The task is queued before the wakeup is written. The other way round, the loop could
        // wake, find nothing and go back to sleep with a task waiting.
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    }

    // Blocks until the task has run on this thread. On the thread itself the task runs at once,
    // since waiting for its own queue would never end; there it overtakes tasks that are already
    // queued.
    void postAndWait(const std::function<void()> &task)
    {
        if (onThread()) {
            task();
            return;
        }
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        post([&] {
            task();
            // The flag is set and the waiter notified under the lock because m, cv and done live
            // on the caller's stack: the caller cannot return and destroy them before this block
            // lets go of the mutex.
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }

    bool onThread() const { return std::this_thread::get_id() == m_id.load(); }

protected:
    LoopThread()
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        // A null pointer marks the wakeup descriptor. The I/O loop's other registrations carry a
        // Watch, so it can tell them apart.
        ev.data.ptr = nullptr;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    }
    // Not part of the constructor because run() is virtual: a thread started there could call it
    // before the derived object is built.
    void launch()
    {
        std::thread thread([this] {
            m_id.store(std::this_thread::get_id());
            run();
        });
        // The id is stored on both sides. The new thread has it before its first task runs, and
        // the launching thread has it before launch() returns, whichever comes first. It must be
        // read before detach(), after which the thread object has no id.
        m_id.store(thread.get_id());
        thread.detach();  // lives for the process
    }
    virtual ~LoopThread() = default;
    virtual void run() = 0;

    void runTasks()
    {
        // Reading resets the eventfd counter, and this comes before the queue is taken. A task
        // posted after the swap then leaves the counter raised and wakes the next wait; read
        // afterwards, that wakeup could be swallowed.
        uint64_t count;
        [[maybe_unused]] auto n = ::read(m_wake, &count, sizeof count);
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto &t : tasks)
            t();
    }

    // Shortens an epoll timeout to a deadline, where -1 means wait without limit. The extra
    // millisecond makes up for the truncation, so the loop does not wake just too early: 2.7 ms
    // left gives 3. A deadline 5 ms past gives 0. Waits are capped at 1000 ms, after which the
    // loop simply works out the rest again.
    static int timeoutUntil(std::optional<Clock::time_point> deadline, Clock::time_point now, int timeout)
    {
        if (!deadline)
            return timeout;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
        const int t = int(std::clamp<long long>(ms + 1, 0, 1000));
        return timeout < 0 ? t : std::min(timeout, t);
    }

    int m_epoll = -1;
    int m_wake = -1;

private:
    std::atomic<std::thread::id> m_id;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_tasks;
};

// What an epoll event of the I/O loop points to. The kind says how to read target: a SessionState
// for master and pidfd, a Retired entry for retired. The registration must be removed before the
// object that holds the Watch goes away.
struct Watch {
    enum Kind : uint8_t { master, pidfd, retired };
    void *target;
    Kind kind;
};

// Posted tasks and the two threads' session lists hold this by shared_ptr, so it outlives the
// TerminalSession until the last of them lets go. The methods that get a bare pointer use
// shared_from_this() to pass it on to another thread.
struct SessionState : std::enable_shared_from_this<SessionState> {
    EmulationThread *home = nullptr;  // the emulation thread the session is pinned to

    // --- home emulation thread only ---
    std::unique_ptr<TerminalEmulator> core;
    OutputTap tap;
    uint64_t generation = 0;  // of the program the exit is reported for
    bool exitReported = true;
    bool inputEnded = false;  // every byte of the program's output is in the inbox
    // Two levels: the outer optional says whether the program was reaped, the inner one whether
    // there is an exit code. An outer value with an empty inner one is reported as code -1 with
    // false beside it.
    std::optional<std::optional<int>> exitCode;     // reaped, not yet reported
    std::optional<Clock::time_point> exitDeadline;  // report even if children keep the terminal open
    pid_t endedPid = -1;
    bool changed = true;   // something to publish
    bool fullNext = true;  // next snapshot redraws everything
    int scrollOffset = 0;
    // Scrollback length at the last snapshot. The difference to the current length tells publish()
    // how far to move a view that is scrolled into history.
    int lastHistory = 0;
    TerminalSession::Hooks hooks;
    bool coreAnswersDA1 = false;
    TerminalSnapshot scratch;
    PtySize gridSize;  // the last size the core and the resized hook were given

    // --- I/O thread only ---
    std::unique_ptr<PtyProcess> pty;
    // The I/O thread's copy of the program's generation. Its reports carry this number, and the
    // emulation side drops a report whose number is not its current one, so the end of a replaced
    // program cannot be taken for the end of the new one.
    uint64_t ioGeneration = 0;
    bool masterRegistered = false;
    uint32_t masterEvents = 0;
    bool writeWatched = false;
    bool pidWatched = false;
    std::optional<Clock::time_point> killDeadline;
    std::optional<Clock::time_point> reapPoll;  // without a pidfd
    Watch masterWatch{this, Watch::master};
    Watch pidWatch{this, Watch::pidfd};

    // --- shared ---
    std::mutex inboxMutex;
    std::deque<QByteArray> inbox;  // read, not yet parsed (guarded)
    size_t inboxBytes = 0;         // guarded
    bool readPaused = false;       // guarded: the I/O thread stopped reading at the limit
    // True while a drain task is queued, so that many reads lead to one task. flushPosted does the
    // same for writes.
    std::atomic<bool> drainPosted{false};
    std::mutex outboxMutex;
    QByteArray outbox;  // to the program (guarded)
    std::atomic<bool> flushPosted{false};
    // Set when the view wants a frame and cleared when one is published. Changes in between gather
    // in the core, so fast output costs one snapshot per request instead of one per piece.
    std::atomic<bool> frameRequested{true};
    std::atomic<pid_t> pid{-1};
    std::atomic<size_t> pending{0};
    std::atomic<uint32_t> foreground{0xFFFFFF}, background{0x000000}, cursor{0xFFFFFF};
    std::atomic<int> publishedOffset{0};
    mutable std::mutex sizeMutex;
    PtySize size;
    std::mutex frameMutex;
    // The frame handed to the main thread, under frameMutex. Its dirty marks build up over several
    // publishes until takeFrame() collects them.
    TerminalSnapshot published;
    bool publishedChanged = false;

    // --- main thread only ---
    TerminalSession *owner = nullptr;
    uint64_t nextGeneration = 0;
};

// Runs work on the application's thread if the session still has an owner by then. The owner is
// checked when the task runs, on the thread that clears it, so no lock is needed. Without an
// application object the work is dropped.
static void toMain(const std::shared_ptr<SessionState> &s, std::function<void(TerminalSession *)> work)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, [s, work = std::move(work)] {
        if (s->owner)
            work(s->owner);
    }, Qt::QueuedConnection);
}

// The one thread that reads and writes every PTY master, watches every
// program's end and reaps it. Reading never waits for parsing: output goes
// into the session's inbox, and the session's emulation thread is told.
// Programs of released sessions stay here until they have ended (and been
// killed when a terminate's grace ran out), so none is left a zombie.
class IoThread : public LoopThread {
public:
    static IoThread &instance()
    {
        static IoThread *thread = [] {
            auto *t = new IoThread;
            t->launch();
            return t;
        }();
        return *thread;
    }

    // A new program for the session; a previous one is handed to the reaper.
    void install(const std::shared_ptr<SessionState> &s, std::unique_ptr<PtyProcess> pty, uint64_t generation);
    // The session is gone: its program is reaped here once it ends.
    void release(const std::shared_ptr<SessionState> &s);
    void terminate(SessionState *s, std::chrono::milliseconds grace);
    void resize(SessionState *s, PtySize size)
    {
        if (s->pty)
            s->pty->resize(size);
    }
    // Writes what the session's outbox holds (from any thread).
    static void requestFlush(const std::shared_ptr<SessionState> &s)
    {
        if (s->flushPosted.exchange(true))
            return;
        // The flag is cleared before the flush reads the outbox. Bytes added later then either are
        // seen by this flush or post a new one.
        instance().post([s] {
            s->flushPosted.store(false);
            instance().flush(s.get());
        });
    }
    // Called once the emulation side has cleared readPaused. updateMaster() then asks for input
    // events again, and the read fetches at once what the program wrote in the meantime.
    void resumeReading(const std::shared_ptr<SessionState> &s)
    {
        post([this, s] {
            if (!s->pty || s->pty->masterFd() < 0)
                return;
            updateMaster(s.get());
            read(s.get());
        });
    }

private:
    // A program without a session, kept until it is reaped. The entry is reached through its own
    // address in watch.target, so it has to stay where it is; the list guarantees that while other
    // entries come and go.
    struct Retired {
        std::unique_ptr<PtyProcess> pty;
        std::optional<Clock::time_point> killDeadline;
        std::optional<Clock::time_point> poll;
        bool watched = false;
        Watch watch{nullptr, Watch::retired};
    };

    void run() override;
    void read(SessionState *s);
    void flush(SessionState *s);
    void updateMaster(SessionState *s);
    void unwatchMaster(SessionState *s);
    void watchPid(SessionState *s);
    void unwatchPid(SessionState *s);
    void endOfOutput(SessionState *s);
    void programEnded(SessionState *s, std::optional<int> code);
    void retire(std::unique_ptr<PtyProcess> pty, std::optional<Clock::time_point> killDeadline);
    void finishRetired(std::list<Retired>::iterator it);

    std::vector<std::shared_ptr<SessionState>> m_sessions;
    std::list<Retired> m_retired;
};

// One of a small pool of threads that own the cores: each session is pinned
// to one, round robin, and all calls into its core come from there.
class EmulationThread : public LoopThread {
public:
    static EmulationThread &pick()
    {
        static std::vector<EmulationThread *> pool = [] {
            // One thread fewer than the hardware offers, at least one and at most eight: 4
            // hardware threads give 3, 16 give 8, and an unknown count (0) gives 1.
            const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
            std::vector<EmulationThread *> threads(std::min(cores - 1, 8u));
            for (auto &t : threads) {
                t = new EmulationThread;  // lives for the process
                t->launch();
            }
            return threads;
        }();
        static std::atomic<unsigned> next{0};
        return *pool[next.fetch_add(1) % pool.size()];
    }

    void attach(const std::shared_ptr<SessionState> &s) { m_sessions.push_back(s); }
    void detach(SessionState *s)
    {
        std::erase_if(m_sessions, [s](const auto &p) { return p.get() == s; });
    }

    // Work on one session, on its own emulation thread.
    static void requestDrain(const std::shared_ptr<SessionState> &s)
    {
        // Only the first request after a drain began posts a task; later ones are covered by it
        // because the inbox is filled before the request is made.
        if (s->drainPosted.exchange(true))
            return;
        s->home->post([s] { drain(s.get(), turnBytes); });
    }
    static void drain(SessionState *s, size_t budget);
    static void feed(SessionState *s, const char *data, size_t size);
    static void publish(SessionState *s);
    static void checkExit(SessionState *s, Clock::time_point now);
    static void deliverInput(SessionState *s, const QByteArray &bytes);
    static void queueOutput(SessionState *s, const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return;
        {
            std::lock_guard lock(s->outboxMutex);
            s->outbox += bytes;
        }
        IoThread::requestFlush(s->shared_from_this());
    }

private:
    void run() override;
    std::vector<std::shared_ptr<SessionState>> m_sessions;
};

// ---- the emulation side ----------------------------------------------------

void EmulationThread::feed(SessionState *s, const char *data, size_t size)
{
    if (!s->core)
        return;
    // The whole piece is scanned first, then fed to the core in sections that end where a query
    // ends. With 100 bytes and a query ending at 40, the core gets bytes 0 to 40, the query is
    // dealt with, and then it gets 40 to 100. The core's state at each query is thus the one the
    // program had set up by then.
    const std::vector<OutputQuery> queries = s->tap.scan(data, size);
    size_t done = 0;
    bool ok = true;
    QByteArray answers;
    auto feedUpTo = [&](size_t end) {
        if (end > done) {
            // The core is called first and combined with ok second; the reverse order would skip
            // the remaining sections after one failure.
            ok = s->core->feed(data + done, end - done) && ok;
            done = end;
        }
        // Collected after each section so that the core's own answers and those given here reach
        // the program in the order it asked.
        answers += s->core->takeResponses();
    };
    for (const OutputQuery &q : queries) {
        feedUpTo(q.end);
        using Kind = OutputQuery::Kind;
        switch (q.kind) {
        case Kind::kittyKeyboardChanged:
            s->core->setKittyKeyboardFlags(s->tap.kittyFlags());
            break;
        case Kind::modifyOtherKeys:
            s->core->setModifyOtherKeys(s->tap.modifyOtherKeys());
            break;
        case Kind::link:
            s->core->setOpenLink(q.link);
            break;
        case Kind::primaryAttributes:
            // The core's reply is already among its responses; answering here too would send the
            // program two.
            if (s->coreAnswersDA1)
                break;
            [[fallthrough]];
        default: {
            const int modeState = q.kind == Kind::mode ? s->core->modeState(q.value, q.ansi) : 0;
            answers += OutputTap::answer(q, s->foreground.load(), s->background.load(), s->cursor.load(),
                                         modeState, s->tap.kittyFlags());
            break;
        }
        }
    }
    feedUpTo(size);
    s->changed = true;
    // A failed core starts over with an empty screen, so rows published earlier no longer match it
    // and the next snapshot has to cover all of them.
    if (!ok) {
        s->fullNext = true;
        toMain(s->shared_from_this(), [](TerminalSession *owner) { emit owner->coreReset(); });
    }
    queueOutput(s, answers);
}

void EmulationThread::drain(SessionState *s, size_t budget)
{
    // Cleared before the inbox is looked at. Output that arrives while this runs can then post a
    // new drain, and none is left lying until the next read.
    s->drainPosted.store(false);
    size_t fed = 0;
    bool more = false;
    while (fed < budget) {
        QByteArray piece;
        bool resume = false;
        {
            std::lock_guard lock(s->inboxMutex);
            if (s->inbox.empty())
                break;
            piece = std::move(s->inbox.front());
            s->inbox.pop_front();
            s->inboxBytes -= size_t(piece.size());
            // Reading resumes only below half the limit, 1 MiB, not right under 2 MiB. The gap
            // keeps the I/O thread from being stopped and started again with every piece.
            if (s->readPaused && s->inboxBytes < inboxLimit / 2) {
                s->readPaused = false;
                resume = true;
            }
            more = !s->inbox.empty();
        }
        if (resume)
            IoThread::instance().resumeReading(s->shared_from_this());
        feed(s, piece.constData(), size_t(piece.size()));
        // Subtracted after the core has taken the piece, so the count includes output that is
        // being parsed at the moment.
        s->pending.fetch_sub(size_t(piece.size()));
        fed += size_t(piece.size());
        if (s->hooks.outputFed)
            s->hooks.outputFed(size_t(piece.size()));
        if (!more)
            break;
    }
    // The rest comes after the other sessions of this thread had their turn.
    if (more)
        requestDrain(s->shared_from_this());
}

void EmulationThread::deliverInput(SessionState *s, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // With this hook set, typed and pasted bytes go to the hook and nothing is queued here;
    // passing them on is up to the hook. Answers to queries and write() do not come through here.
    if (s->hooks.userInput) {
        s->hooks.userInput(bytes);
        return;
    }
    queueOutput(s, bytes);
}

void EmulationThread::publish(SessionState *s)
{
    // A request with nothing new to show stays open, because frameRequested is left set; the next
    // change then publishes without being asked again.
    if (!s->core || !s->changed || !s->frameRequested.load())
        return;
    TerminalSnapshot &snap = s->scratch;
    // A view scrolled into history stays on the lines it shows while output
    // adds lines below them.
    const int history = s->core->scrollbackLines();
    // With 100 lines of history and the view 10 up, five new lines of history move the offset to
    // 15, which shows the same text. At offset 0 the view stays at the bottom and follows the
    // output.
    if (s->scrollOffset > 0 && history > s->lastHistory)
        s->scrollOffset += history - s->lastHistory;
    s->lastHistory = history;
    s->core->snapshot(snap, s->scrollOffset, s->fullNext);
    // The core clamps the offset, so the value it really used is taken back; otherwise later
    // adjustments would start from a position outside the history.
    s->scrollOffset = snap.scrollOffset;
    s->fullNext = false;
    s->changed = false;
    s->frameRequested.store(false);
    {
        std::lock_guard lock(s->frameMutex);
        TerminalSnapshot &pub = s->published;
        const bool reshape = pub.columns != snap.columns || pub.rows != snap.rows
            || pub.lines.size() != snap.lines.size();
        if (reshape) {
            pub.lines = snap.lines;
            pub.dirty.assign(snap.lines.size(), 1);
        } else {
            // Marks from earlier publishes are kept. A snapshot names only the rows changed since
            // the snapshot before it, so if row 3 changed in one and row 7 in the next, a view
            // that takes one frame for both needs both marks.
            pub.dirty.resize(snap.lines.size(), 0);
            for (size_t i = 0; i < snap.lines.size(); ++i) {
                if (snap.dirty[i]) {
                    pub.lines[i] = snap.lines[i];
                    pub.dirty[i] = 1;
                }
            }
        }
        pub.columns = snap.columns;
        pub.rows = snap.rows;
        pub.scrollbackLines = snap.scrollbackLines;
        pub.scrollOffset = snap.scrollOffset;
        pub.cursor = snap.cursor;
        pub.modes = snap.modes;
        pub.links = snap.links;
        s->publishedChanged = true;
    }
    s->publishedOffset.store(snap.scrollOffset);
    toMain(s->shared_from_this(), [](TerminalSession *owner) { emit owner->frameReady(); });
}

void EmulationThread::checkExit(SessionState *s, Clock::time_point now)
{
    if (s->exitReported || !s->exitCode)
        return;
    // The exit code and the end of output arrive as separate tasks, in either order. The report
    // needs the code plus either the end of output or the deadline: a child that keeps the
    // terminal open leaves inputEnded false, and the report then goes out once 150 ms have passed.
    if (!s->inputEnded && (!s->exitDeadline || now < *s->exitDeadline))
        return;
    drain(s, SIZE_MAX);  // whatever is left
    const std::optional<int> code = *s->exitCode;
    s->exitReported = true;
    s->exitCode.reset();
    s->exitDeadline.reset();
    // Forces a last frame even if the view has not asked for one. Its frameReady is queued ahead
    // of programExited, so the final screen can be drawn before the end is announced.
    s->frameRequested.store(true);
    publish(s);
    if (s->hooks.exited)
        s->hooks.exited(code);
    // The pid stays readable until the main thread hears of the end (and a
    // program started meanwhile keeps its own).
    const pid_t ended = s->endedPid;
    auto state = s->shared_from_this();
    toMain(state, [state, code, ended](TerminalSession *owner) {
        pid_t expected = ended;
        state->pid.compare_exchange_strong(expected, -1);
        emit owner->programExited(code.value_or(-1), code.has_value());
    });
}

void EmulationThread::run()
{
    epoll_event events[8];
    for (;;) {
        // Only an exit still waiting for late output needs a timed wake. When the output has
        // ended, checkExit() reports in the same round as the task that brought the news.
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (const auto &sp : m_sessions)
            if (sp->exitCode && !sp->inputEnded)
                timeout = timeoutUntil(sp->exitDeadline, now, timeout);
        const int n = epoll_wait(m_epoll, events, 8, timeout);
        if (n > 0)
            runTasks();
        const Clock::time_point after = Clock::now();
        for (const auto &sp : m_sessions) {
            checkExit(sp.get(), after);
            publish(sp.get());
        }
    }
}

// ---- the I/O side ----------------------------------------------------------

void IoThread::updateMaster(SessionState *s)
{
    if (!s->pty || s->pty->masterFd() < 0)
        return;
    bool paused;
    {
        std::lock_guard lock(s->inboxMutex);
        paused = s->readPaused;
    }
    // Writing stays watched while reading is paused, so a program that is flooding the terminal
    // can still be sent input, such as an interrupt key.
    const uint32_t wanted = (paused ? 0u : uint32_t(EPOLLIN)) | (s->writeWatched ? uint32_t(EPOLLOUT) : 0u);
    if (wanted == 0) {
        // Not even registered: a hung-up master would report EPOLLHUP endlessly.
        unwatchMaster(s);
        return;
    }
    if (s->masterRegistered && wanted == s->masterEvents)
        return;
    epoll_event ev{};
    ev.events = wanted;
    ev.data.ptr = &s->masterWatch;
    if (epoll_ctl(m_epoll, s->masterRegistered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s->pty->masterFd(), &ev) == 0) {
        s->masterRegistered = true;
        s->masterEvents = wanted;
    }
}

void IoThread::unwatchMaster(SessionState *s)
{
    // The descriptor must still be open here, so callers do this before closeMaster() or before
    // the PtyProcess is handed away.
    if (s->masterRegistered && s->pty && s->pty->masterFd() >= 0)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, s->pty->masterFd(), nullptr);
    s->masterRegistered = false;
    s->masterEvents = 0;
}

void IoThread::watchPid(SessionState *s)
{
    if (!s->pty)
        return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &s->pidWatch;
    // A pidfd turns readable when its process ends, which wakes the loop without polling. If there
    // is none, or it cannot be registered, the loop tries to reap every 20 ms instead.
    if (s->pty->pidFd() >= 0 && epoll_ctl(m_epoll, EPOLL_CTL_ADD, s->pty->pidFd(), &ev) == 0)
        s->pidWatched = true;
    else
        s->reapPoll = Clock::now() + reapInterval;
}

void IoThread::unwatchPid(SessionState *s)
{
    if (s->pidWatched && s->pty && s->pty->pidFd() >= 0)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, s->pty->pidFd(), nullptr);
    s->pidWatched = false;
    s->reapPoll.reset();
}

void IoThread::read(SessionState *s)
{
    if (!s->pty || s->pty->masterFd() < 0)
        return;
    static thread_local char buffer[feedPiece];
    bool got = false;
    for (;;) {
        {
            std::lock_guard lock(s->inboxMutex);
            // Checked before each read, not after, so the inbox can pass the limit by less than
            // one buffer: at most 2 MiB plus 64 KiB minus one byte. updateMaster() below the loop
            // then sees readPaused and stops watching for input.
            if (s->inboxBytes >= inboxLimit) {
                s->readPaused = true;  // the emulation side resumes us
                break;
            }
        }
        const ssize_t n = ::read(s->pty->masterFd(), buffer, sizeof buffer);
        if (n > 0) {
            std::lock_guard lock(s->inboxMutex);
            // Small reads are joined into one chunk so that the core is not fed in scraps, but
            // never beyond feedPiece. With 40 KiB in the last chunk, 20 KiB more are appended,
            // while 30 KiB start a new one.
            if (!s->inbox.empty() && size_t(s->inbox.back().size()) + size_t(n) <= feedPiece) {
                s->inbox.back().append(buffer, n);
            } else {
                QByteArray chunk;
                chunk.reserve(qsizetype(feedPiece));
                chunk.append(buffer, n);
                s->inbox.push_back(std::move(chunk));
            }
            s->inboxBytes += size_t(n);
            // Still under the inbox lock, so the emulation side cannot take these bytes and
            // subtract them before they were added, which would wrap the unsigned count.
            s->pending.fetch_add(size_t(n));
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // EOF or EIO: every slave descriptor is closed.
        if (got)
            EmulationThread::requestDrain(s->shared_from_this());
        endOfOutput(s);
        return;
    }
    updateMaster(s);
    if (got)
        EmulationThread::requestDrain(s->shared_from_this());
}

void IoThread::endOfOutput(SessionState *s)
{
    unwatchMaster(s);
    s->pty->closeMaster();
    s->writeWatched = false;
    auto state = s->shared_from_this();
    const uint64_t generation = s->ioGeneration;
    // Posted after the drain request for the last bytes. inputEnded means only that they are all
    // in the inbox; checkExit() parses whatever is left before it reports.
    s->home->post([state, generation] {
        if (state->generation != generation)
            return;
        state->inputEnded = true;
    });
}

void IoThread::flush(SessionState *s)
{
    // With no open terminal the bytes have no receiver. They are dropped, as they are when a write
    // fails, so they do not pile up.
    if (!s->pty || s->pty->masterFd() < 0) {
        std::lock_guard lock(s->outboxMutex);
        s->outbox.clear();
        return;
    }
    bool left;
    {
        std::lock_guard lock(s->outboxMutex);
        while (!s->outbox.isEmpty()) {
            const ssize_t n = s->pty->write(s->outbox.constData(), size_t(s->outbox.size()));
            if (n < 0) {
                s->outbox.clear();
                break;
            }
            if (n == 0)
                break;  // the terminal is full: EPOLLOUT says when to go on
            // A write may take only part: with 100 bytes queued and 60 accepted, 40 stay at the
            // front and the loop tries again until the terminal takes none.
            s->outbox.remove(0, n);
        }
        left = !s->outbox.isEmpty();
    }
    // EPOLLOUT is watched only while bytes are left over. A terminal with room is always writable,
    // so watching it with an empty outbox would wake the loop without pause.
    if (left != s->writeWatched) {
        s->writeWatched = left;
        updateMaster(s);
    }
}

void IoThread::programEnded(SessionState *s, std::optional<int> code)
{
    // A pidfd stays readable after its process has ended, so it has to leave the epoll set or the
    // loop would spin on it.
    unwatchPid(s);
    s->killDeadline.reset();
    read(s);  // output still in the terminal's buffers
    // Asked after the read, which closes the master when it meets the end of the output. Closed
    // means there is nothing to wait for and the deadline is now; still open gives late output its
    // 150 ms.
    const bool masterOpen = s->pty->masterFd() >= 0;
    auto state = s->shared_from_this();
    const uint64_t generation = s->ioGeneration;
    const pid_t pid = s->pty->pid();
    s->home->post([state, generation, code, masterOpen, pid] {
        if (state->generation != generation)
            return;
        state->exitCode = code;
        state->endedPid = pid;
        // Output still in the terminal's buffers arrives within moments;
        // children that keep the terminal open do not hold up the report for
        // longer than that.
        state->exitDeadline = Clock::now() + (masterOpen ? lateOutput : std::chrono::milliseconds(0));
    });
}

void IoThread::install(const std::shared_ptr<SessionState> &s, std::unique_ptr<PtyProcess> pty, uint64_t generation)
{
    if (std::find(m_sessions.begin(), m_sessions.end(), s) == m_sessions.end())
        m_sessions.push_back(s);
    if (s->pty) {
        unwatchMaster(s.get());
        unwatchPid(s.get());
        // A kill deadline already running goes along, so replacing a program that was asked to end
        // does not spare it the kill.
        retire(std::move(s->pty), s->killDeadline);
    }
    {
        std::lock_guard lock(s->inboxMutex);
        // Unparsed output of the previous program is discarded, and the pending count is lowered
        // by just that amount; a piece the emulation side has already taken out is subtracted
        // there.
        s->pending.fetch_sub(s->inboxBytes);
        s->inbox.clear();
        s->inboxBytes = 0;
        s->readPaused = false;
    }
    s->pty = std::move(pty);
    s->ioGeneration = generation;
    s->writeWatched = false;
    s->killDeadline.reset();
    {
        std::lock_guard lock(s->sizeMutex);
        // The size may have changed between start() and this task, and a resize that ran in
        // between went to the previous program.
        s->pty->resize(s->size);
    }
    updateMaster(s.get());
    watchPid(s.get());
}

void IoThread::release(const std::shared_ptr<SessionState> &s)
{
    std::erase(m_sessions, s);
    if (!s->pty)
        return;
    unwatchMaster(s.get());
    unwatchPid(s.get());
    s->pty->closeMaster();  // the terminal hangs up
    retire(std::move(s->pty), s->killDeadline);
}

void IoThread::terminate(SessionState *s, std::chrono::milliseconds grace)
{
    if (!s->pty || !s->pty->isRunning())
        return;
    s->pty->terminate();
    // Only notes the time; the loop in run() sends the kill if the program is still running by
    // then, and programEnded() clears the deadline if it is not.
    s->killDeadline = Clock::now() + grace;
}

void IoThread::retire(std::unique_ptr<PtyProcess> pty, std::optional<Clock::time_point> killDeadline)
{
    pty->closeMaster();
    // The process may have ended already, so one attempt to reap comes first. Only a program still
    // alive needs an entry and something to watch it.
    if (!pty->isRunning() || pty->reap())
        return;  // already collected
    m_retired.push_back(Retired{std::move(pty), killDeadline});
    Retired &r = m_retired.back();
    // Set after the entry is in the list, because the push moved it: a pointer taken earlier would
    // refer to the temporary.
    r.watch.target = &r;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &r.watch;
    if (r.pty->pidFd() >= 0 && epoll_ctl(m_epoll, EPOLL_CTL_ADD, r.pty->pidFd(), &ev) == 0)
        r.watched = true;
    else
        r.poll = Clock::now() + reapInterval;
}

void IoThread::finishRetired(std::list<Retired>::iterator it)
{
    // Removed from the epoll set before the entry is erased, since the registration holds a
    // pointer into it.
    if (it->watched)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->pty->pidFd(), nullptr);
    m_retired.erase(it);
}

void IoThread::run()
{
    epoll_event events[64];
    for (;;) {
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (const auto &sp : m_sessions) {
            timeout = timeoutUntil(sp->killDeadline, now, timeout);
            timeout = timeoutUntil(sp->reapPoll, now, timeout);
        }
        for (const Retired &r : m_retired) {
            timeout = timeoutUntil(r.killDeadline, now, timeout);
            timeout = timeoutUntil(r.poll, now, timeout);
        }
        const int n = epoll_wait(m_epoll, events, 64, timeout);
        // Tasks run after the other events: a task may release a session or
        // a program that a later event of the same batch points to.
        bool woken = false;
        for (int i = 0; i < n; ++i) {
            auto *w = static_cast<Watch *>(events[i].data.ptr);
            if (!w) {
                woken = true;
                continue;
            }
            if (w->kind == Watch::retired) {
                auto *r = static_cast<Retired *>(w->target);
                // Each retired entry has a single registration, so no later event of this batch
                // can point to the one erased here.
                if (r->pty->reap()) {
                    auto it = std::find_if(m_retired.begin(), m_retired.end(), [r](const Retired &x) { return &x == r; });
                    finishRetired(it);
                }
                continue;
            }
            auto *s = static_cast<SessionState *>(w->target);
            if (!s->pty)
                continue;
            if (w->kind == Watch::master) {
                if (events[i].events & EPOLLOUT)
                    flush(s);
                if (s->pty && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    read(s);
            } else if (auto code = s->pty->reap()) {
                programEnded(s, *code);
            }
        }
        if (woken)
            runTasks();
        const Clock::time_point after = Clock::now();
        for (const auto &sp : m_sessions) {
            SessionState *s = sp.get();
            if (s->killDeadline && after >= *s->killDeadline) {
                s->killDeadline.reset();
                if (s->pty && s->pty->isRunning())
                    s->pty->kill();
            }
            if (s->reapPoll && after >= *s->reapPoll && s->pty) {
                // The next poll is set before reaping because programEnded() clears reapPoll. Set
                // afterwards, it would start polling again for a program that is already
                // collected.
                s->reapPoll = after + reapInterval;
                if (auto code = s->pty->reap())
                    programEnded(s, *code);
            }
        }
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            // The iterator moves on first, since finishRetired() may erase the entry it just left.
            auto here = it++;
            if (here->killDeadline && after >= *here->killDeadline) {
                here->killDeadline.reset();
                here->pty->kill();
            }
            if (here->poll && after >= *here->poll) {
                here->poll = after + reapInterval;
                if (here->pty->reap())
                    finishRetired(here);
            }
        }
    }
}

} // namespace terminal_detail

using terminal_detail::EmulationThread;
using terminal_detail::IoThread;
using terminal_detail::SessionState;
using terminal_detail::toMain;

TerminalSession::TerminalSession(CoreFactory factory, QObject *parent)
    : QObject(parent), m_state(std::make_shared<SessionState>())
{
    m_state->owner = this;
    m_state->home = &EmulationThread::pick();
    m_resizeTimer.setSingleShot(true);
    m_resizeTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_resizeTimer, &QTimer::timeout, this, [this] {
        if (const auto size = m_resizes.take(ResizeCoalescer::Clock::now()))
            tellProgram(*size);
        scheduleResizeTimer();
    });
    auto state = m_state;
    // Waits, so the core exists and the session is in its thread's list before the constructor
    // returns. The factory therefore runs on the emulation thread, like every later call into the
    // core.
    state->home->postAndWait([state, factory = std::move(factory)] {
        state->core = factory(state->size.columns, state->size.rows);
        state->published.columns = state->size.columns;
        state->published.rows = state->size.rows;
        state->home->attach(state);
    });
}

TerminalSession::~TerminalSession()
{
    // Cleared first: work already queued by toMain() finds no owner and does nothing.
    m_state->owner = nullptr;
    auto state = m_state;
    // The program, if it still runs, is left to the I/O thread's reaper.
    IoThread::instance().post([state] { IoThread::instance().release(state); });
    state->home->post([state] {
        state->home->detach(state.get());
        // The core is destroyed on the thread that used it, after the tasks queued before this
        // one. A drain that still comes later finds no core and feed() returns.
        state->core.reset();
    });
}

void TerminalSession::setHooks(Hooks hooks)
{
    auto state = m_state;
    // Hooks are called on the emulation thread. Because this waits for that thread, the previous
    // hooks are no longer in use by it once a call from another thread returns.
    state->home->postAndWait([state, hooks = std::move(hooks)] { state->hooks = hooks; });
}

std::expected<pid_t, PtyStartError> TerminalSession::start(const QString &executable, const QStringList &arguments,
                                                          const QStringList &environment, const QString &directory)
{
    auto process = std::make_unique<PtyProcess>();
    auto started = process->start(executable, arguments, environment, directory, size());
    // Nothing of the session has been touched yet, so after a failed start a program that is
    // already running carries on.
    if (!started)
        return std::unexpected(started.error());
    const pid_t pid = process->pid();
    m_state->pid.store(pid);
    // The new program starts at the current size (its master is given it
    // again when installed); the first size after that reaches it at once.
    m_resizes = ResizeCoalescer();
    m_resizeTimer.stop();
    const uint64_t generation = ++m_state->nextGeneration;
    auto state = m_state;
    // The emulation side hears of the new program before anything the I/O
    // thread reports about it.
    state->home->post([state, generation] {
        state->generation = generation;
        state->exitReported = false;
        state->inputEnded = false;
        state->exitCode.reset();
        state->exitDeadline.reset();
        // Bytes for the program before are not for this one; what is typed
        // from now on is (it is queued after this).
        std::lock_guard lock(state->outboxMutex);
        state->outbox.clear();
    });
    // A std::function must be copyable and a unique_ptr is not, so ownership crosses to the I/O
    // thread as a raw pointer. The task takes it back, and until it runs nothing else owns the
    // process.
    auto *raw = process.release();
    IoThread::instance().post([state, raw, generation] {
        IoThread::instance().install(state, std::unique_ptr<PtyProcess>(raw), generation);
    });
    return pid;
}

void TerminalSession::write(QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    auto state = m_state;
    // Through the emulation thread, so that writes and typed keys keep their order.
    auto task = [state, bytes = std::move(bytes)] { EmulationThread::queueOutput(state.get(), bytes); };
    // A caller already on the emulation thread, such as a hook, has its bytes queued at once,
    // ahead of tasks that are still waiting.
    if (state->home->onThread())
        task();
    else
        state->home->post(std::move(task));
}

void TerminalSession::sendKey(const TerminalKeyEvent &key)
{
    auto state = m_state;
    state->home->post([state, key] {
        if (!state->core)
            return;
        const QByteArray bytes = state->core->encodeKey(key);
        // Input brings a scrolled view back to the bottom, but only if the key sends something; a
        // key that encodes to nothing leaves the view where it is.
        if (!bytes.isEmpty() && state->scrollOffset != 0) {
            state->scrollOffset = 0;
            state->fullNext = state->changed = true;
        }
        EmulationThread::deliverInput(state.get(), bytes);
    });
}

void TerminalSession::sendText(const QString &text)
{
    if (text.isEmpty())
        return;
    auto state = m_state;
    state->home->post([state, bytes = text.toUtf8()] {
        if (state->scrollOffset != 0) {
            state->scrollOffset = 0;
            state->fullNext = state->changed = true;
        }
        EmulationThread::deliverInput(state.get(), bytes);
    });
}

void TerminalSession::paste(const QString &text)
{
    if (text.isEmpty())
        return;
    auto state = m_state;
    state->home->post([state, text] {
        if (!state->core)
            return;
        // Newlines become carriage returns, as a typed Return would send.
        QString body = text;
        // The pair goes first. If single newlines were replaced before it, "a\r\nb" would become
        // two carriage returns and enter an extra empty line.
        body.replace(QLatin1String("\r\n"), QLatin1String("\r"));
        body.replace(QLatin1Char('\n'), QLatin1Char('\r'));
        QByteArray bytes = body.toUtf8();
        if (state->core->modes().bracketedPaste) {
            // A pasted end marker would end the paste early and let the rest
            // run as typed input: remove any markers inside the text.
            QByteArray before;
            // Removing a marker can join the text around it into a new one: "\x1b[20", a whole end
            // marker and "1~" leave another end marker behind. The passes repeat until one changes
            // nothing.
            do {
                before = bytes;
                bytes.replace("\x1b[201~", "");
                bytes.replace("\x1b[200~", "");
            } while (bytes != before);
            bytes = "\x1b[200~" + bytes + "\x1b[201~";
        }
        if (state->scrollOffset != 0) {
            state->scrollOffset = 0;
            state->fullNext = state->changed = true;
        }
        EmulationThread::deliverInput(state.get(), bytes);
    });
}

void TerminalSession::resize(PtySize newSize)
{
    newSize.columns = std::max(1, newSize.columns);
    newSize.rows = std::max(1, newSize.rows);
    {
        std::lock_guard lock(m_state->sizeMutex);
        if (m_state->size == newSize)
            return;
        m_state->size = newSize;
    }
    auto state = m_state;
    state->home->post([state] {
        // Only to the latest size: a drag posts sizes faster than a core with
        // a long history reflows, and the sizes in between are of no use.
        PtySize latest;
        {
            std::lock_guard lock(state->sizeMutex);
            latest = state->size;
        }
        // If 80, 90 and 100 columns are queued before the first task runs, that task goes straight
        // to 100 and the other two stop here, so the core reflows once.
        if (latest == state->gridSize)
            return;
        state->gridSize = latest;
        if (state->core && (state->core->columns() != latest.columns || state->core->rows() != latest.rows))
            state->core->resize(latest.columns, latest.rows);
        if (state->hooks.resized)
            state->hooks.resized(latest);
        state->changed = state->fullNext = true;
    });
    // The grid follows at once; the program hears of sizes at most ten times
    // a second, and of the last one.
    if (const auto now = m_resizes.offer(newSize, ResizeCoalescer::Clock::now()))
        tellProgram(*now);
    else
        scheduleResizeTimer();
}

void TerminalSession::tellProgram(PtySize size)
{
    // Through the emulation thread, so the program hears of it after the grid changed.
    auto state = m_state;
    state->home->post([state, size] {
        // Two hops: the grid's resize was posted to the emulation thread earlier, so this reaches
        // the I/O thread only after that has run.
        IoThread::instance().post([state, size] { IoThread::instance().resize(state.get(), size); });
    });
}

void TerminalSession::scheduleResizeTimer()
{
    const auto due = m_resizes.due();
    if (!due) {
        m_resizeTimer.stop();
        return;
    }
    // Rounded up, because a timer that fires just before the size is due could find nothing to
    // take. With 0.4 ms left it waits 1 ms; a time already past gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - ResizeCoalescer::Clock::now());
    m_resizeTimer.start(int(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
}

PtySize TerminalSession::size() const
{
    std::lock_guard lock(m_state->sizeMutex);
    return m_state->size;
}

void TerminalSession::terminate(std::chrono::milliseconds grace)
{
    auto state = m_state;
    IoThread::instance().post([state, grace] { IoThread::instance().terminate(state.get(), grace); });
}

pid_t TerminalSession::processId() const
{
    return m_state->pid.load();
}

bool TerminalSession::isRunning() const
{
    // Stays true after the process has died until the main thread handles its end, just before
    // programExited is emitted, so the two agree for code on that thread.
    return m_state->pid.load() > 0;
}

size_t TerminalSession::pendingOutputBytes() const
{
    return m_state->pending.load();
}

void TerminalSession::setReportedColours(uint32_t foreground, uint32_t background, uint32_t cursor)
{
    m_state->foreground.store(foreground);
    m_state->background.store(background);
    m_state->cursor.store(cursor);
}

void TerminalSession::setCoreAnswersPrimaryAttributes(bool yes)
{
    auto state = m_state;
    state->home->post([state, yes] { state->coreAnswersDA1 = yes; });
}

void TerminalSession::setScrollOffset(int lines)
{
    auto state = m_state;
    state->home->post([state, lines] {
        const int clamped = state->core ? std::clamp(lines, 0, state->core->scrollbackLines()) : 0;
        if (clamped == state->scrollOffset)
            return;
        state->scrollOffset = clamped;
        // Brought up to date so that publish() does not move the offset again. With 100 lines at
        // the last snapshot and 120 now, a requested offset of 10 would otherwise turn into 30.
        state->lastHistory = state->core ? state->core->scrollbackLines() : 0;
        state->changed = state->fullNext = true;
        // A scroll publishes at once, whether or not the view has asked for a frame.
        state->frameRequested.store(true);
        EmulationThread::publish(state.get());
    });
}

int TerminalSession::scrollOffset() const
{
    return m_state->publishedOffset.load();
}

void TerminalSession::requestFrame()
{
    // A request that is still open is enough: the next change will answer it. Otherwise publish()
    // runs now, in case something changed since the last frame.
    if (m_state->frameRequested.exchange(true))
        return;
    auto state = m_state;
    state->home->post([state] { EmulationThread::publish(state.get()); });
}

bool TerminalSession::takeFrame(TerminalSnapshot &mirror)
{
    std::lock_guard lock(m_state->frameMutex);
    TerminalSnapshot &pub = m_state->published;
    if (!m_state->publishedChanged)
        return false;
    m_state->publishedChanged = false;
    // A mirror of another shape, such as an empty one on the first call, gets every row and has
    // them all marked dirty. With the same shape only marked rows are copied, which relies on the
    // mirror still holding the rows from the last call.
    const bool reshape = mirror.columns != pub.columns || mirror.rows != pub.rows
        || mirror.lines.size() != pub.lines.size();
    if (reshape) {
        mirror.lines = pub.lines;
        mirror.dirty.assign(pub.lines.size(), 1);
    } else {
        mirror.dirty.assign(pub.lines.size(), 0);
        for (size_t i = 0; i < pub.lines.size(); ++i) {
            if (pub.dirty[i]) {
                mirror.lines[i] = pub.lines[i];
                mirror.dirty[i] = 1;
            }
        }
    }
    // The marks are now in the mirror, so collecting starts anew. With a second mirror on the same
    // session, each would miss the rows the other took.
    std::fill(pub.dirty.begin(), pub.dirty.end(), 0);
    mirror.columns = pub.columns;
    mirror.rows = pub.rows;
    mirror.scrollbackLines = pub.scrollbackLines;
    mirror.scrollOffset = pub.scrollOffset;
    mirror.cursor = pub.cursor;
    mirror.modes = pub.modes;
    mirror.links = pub.links;
    return true;
}

void TerminalSession::requestText(int firstLine, int firstColumn, int lastLine, int lastColumn,
                                  std::function<void(QString)> done)
{
    auto state = m_state;
    state->home->post([state, firstLine, firstColumn, lastLine, lastColumn, done = std::move(done)] {
        QString text;
        if (state->core) {
            // Lines count from the oldest history line: 100 lines of history and 24 rows make 124,
            // so valid indices are 0 to 123 and others are clamped. If the first line comes after
            // the last, the loop does not run and the text is empty.
            const int total = state->core->scrollbackLines() + state->core->rows();
            const int from = std::clamp(firstLine, 0, total - 1);
            const int to = std::clamp(lastLine, 0, total - 1);
            TerminalRow row;
            for (int i = from; i <= to; ++i) {
                state->core->line(i, row);
                // The first column applies only to the first line and the last column only to the
                // last. Lines between are taken whole, with -1 standing for the end of the row.
                const int a = i == from ? firstColumn : 0;
                const int b = i == to ? lastColumn : -1;
                text += row.text(a, b);
                // A soft-wrapped row continues in the next one, so no newline goes between them
                // and a long line comes out as the program wrote it.
                if (i != to && !row.wrapped)
                    text += QLatin1Char('\n');
            }
        }
        toMain(state, [text, done](TerminalSession *) { done(text); });
    });
}

void TerminalSession::withCore(const std::function<void(TerminalEmulator &)> &work)
{
    auto state = m_state;
    // Taking work by reference is fine because the call returns only after it has run. It holds up
    // the caller and the other sessions on that emulation thread for as long as it takes.
    state->home->postAndWait([state, &work] {
        if (state->core) {
            work(*state->core);
            state->changed = true;  // the work may have fed the core
        }
    });
}

} // namespace lindric
