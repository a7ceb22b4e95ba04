#include "Platform/Terminal/TerminalSession.h"

#include "Platform/Terminal/OutputTap.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lindric {

namespace terminal_detail {

using Clock = std::chrono::steady_clock;

struct Watch {
    enum Kind : uint8_t { master, pidfd };
    SessionState *state;
    Kind kind;
};

struct SessionState : std::enable_shared_from_this<SessionState> {
    // --- emulation thread only ---
    std::unique_ptr<TerminalEmulator> core;
    std::unique_ptr<PtyProcess> pty;
    OutputTap tap;
    QByteArray outbox;
    bool writeWatched = false;
    bool masterWatched = false;
    bool pidWatched = false;
    bool exitReported = true;
    std::optional<std::optional<int>> exitCode;  // reaped, not yet reported
    std::optional<Clock::time_point> exitDeadline;  // report even if children keep the terminal open
    std::optional<Clock::time_point> killDeadline;
    std::optional<Clock::time_point> reapPoll;     // without a pidfd
    bool changed = true;   // something to publish
    bool fullNext = true;  // next snapshot redraws everything
    int scrollOffset = 0;
    int lastHistory = 0;
    TerminalSession::Hooks hooks;
    bool coreAnswersDA1 = false;
    Watch masterWatch{this, Watch::master};
    Watch pidWatch{this, Watch::pidfd};
    TerminalSnapshot scratch;

    // --- shared ---
    std::atomic<bool> frameRequested{true};
    std::atomic<pid_t> pid{-1};
    std::atomic<size_t> pending{0};
    std::atomic<uint32_t> foreground{0xFFFFFF}, background{0x000000}, cursor{0xFFFFFF};
    std::atomic<int> publishedOffset{0};
    mutable std::mutex sizeMutex;
    PtySize size;
    std::mutex frameMutex;
    TerminalSnapshot published;
    bool publishedChanged = false;

    // --- main thread only ---
    TerminalSession *owner = nullptr;
};


// The one thread that owns every core and PTY descriptor.
class EmulationThread {
public:
    static EmulationThread &instance()
    {
        static EmulationThread *thread = new EmulationThread;  // lives for the process
        return *thread;
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    }

    void postAndWait(const std::function<void()> &task)
    {
        if (std::this_thread::get_id() == m_thread.get_id()) {
            task();
            return;
        }
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        post([&] {
            task();
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }

    bool onThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    void attach(const std::shared_ptr<SessionState> &s) { m_sessions.push_back(s); }
    void detach(SessionState *s)
    {
        unwatchAll(s);
        std::erase_if(m_sessions, [s](const auto &p) { return p.get() == s; });
    }

    void watchMaster(SessionState *s)
    {
        if (!s->pty || s->pty->masterFd() < 0)
            return;
        epoll_event ev{};
        ev.events = EPOLLIN | (s->writeWatched ? uint32_t(EPOLLOUT) : 0u);
        ev.data.ptr = &s->masterWatch;
        epoll_ctl(m_epoll, s->masterWatched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s->pty->masterFd(), &ev);
        s->masterWatched = true;
    }
    void unwatchMaster(SessionState *s)
    {
        if (s->masterWatched && s->pty && s->pty->masterFd() >= 0)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, s->pty->masterFd(), nullptr);
        s->masterWatched = false;
        s->writeWatched = false;
    }
    void watchPid(SessionState *s)
    {
        if (!s->pty)
            return;
        if (s->pty->pidFd() < 0) {
            s->reapPoll = Clock::now() + std::chrono::milliseconds(20);
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &s->pidWatch;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, s->pty->pidFd(), &ev) == 0)
            s->pidWatched = true;
        else
            s->reapPoll = Clock::now() + std::chrono::milliseconds(20);
    }
    void unwatchPid(SessionState *s)
    {
        if (s->pidWatched && s->pty && s->pty->pidFd() >= 0)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, s->pty->pidFd(), nullptr);
        s->pidWatched = false;
        s->reapPoll.reset();
    }
    void unwatchAll(SessionState *s)
    {
        unwatchMaster(s);
        unwatchPid(s);
    }

    void setWriteWatch(SessionState *s, bool on)
    {
        if (s->writeWatched == on || !s->masterWatched)
            return;
        s->writeWatched = on;
        watchMaster(s);
    }

private:
    EmulationThread()
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
        m_thread = std::thread([this] { run(); });
        m_thread.detach();
    }

    void run();
    void runTasks()
    {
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

    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_tasks;
    std::vector<std::shared_ptr<SessionState>> m_sessions;

public:
    // Work on one session, all on this thread.
    static void readOutput(SessionState *s, size_t budget);
    static void feed(SessionState *s, const char *data, size_t size);
    static void flushOutbox(SessionState *s);
    static void publish(SessionState *s);
    static void checkExit(SessionState *s, Clock::time_point now);
    static void deliverInput(SessionState *s, const QByteArray &bytes);
};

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

void EmulationThread::feed(SessionState *s, const char *data, size_t size)
{
    if (!s->core)
        return;
    const std::vector<OutputQuery> queries = s->tap.scan(data, size);
    size_t done = 0;
    bool ok = true;
    auto feedUpTo = [&](size_t end) {
        if (end > done) {
            ok = s->core->feed(data + done, end - done) && ok;
            done = end;
        }
        const QByteArray coreAnswers = s->core->takeResponses();
        if (!coreAnswers.isEmpty())
            s->outbox += coreAnswers;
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
            if (s->coreAnswersDA1)
                break;
            [[fallthrough]];
        default: {
            const int modeState = q.kind == Kind::mode ? s->core->modeState(q.value, q.ansi) : 0;
            s->outbox += OutputTap::answer(q, s->foreground.load(), s->background.load(), s->cursor.load(),
                                           modeState, s->tap.kittyFlags());
            break;
        }
        }
    }
    feedUpTo(size);
    s->changed = true;
    if (!ok) {
        s->fullNext = true;
        toMain(s->shared_from_this(), [](TerminalSession *owner) { emit owner->coreReset(); });
    }
    if (!s->outbox.isEmpty())
        flushOutbox(s);
}

void EmulationThread::readOutput(SessionState *s, size_t budget)
{
    if (!s->pty || s->pty->masterFd() < 0)
        return;
    static thread_local char buffer[65536];
    size_t total = 0;
    while (total < budget) {
        const ssize_t n = ::read(s->pty->masterFd(), buffer, sizeof buffer);
        if (n > 0) {
            s->pending.fetch_add(size_t(n));
            feed(s, buffer, size_t(n));
            s->pending.fetch_sub(size_t(n));
            total += size_t(n);
            if (s->hooks.outputFed)
                s->hooks.outputFed(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // EOF or EIO: every slave descriptor is closed.
        instance().unwatchMaster(s);
        s->pty->closeMaster();
        if (s->exitCode)
            s->exitDeadline = Clock::now();  // nothing more can come: report now
        return;
    }
}

void EmulationThread::flushOutbox(SessionState *s)
{
    if (!s->pty || s->pty->masterFd() < 0) {
        s->outbox.clear();
        return;
    }
    while (!s->outbox.isEmpty()) {
        const ssize_t n = s->pty->write(s->outbox.constData(), size_t(s->outbox.size()));
        if (n < 0) {
            s->outbox.clear();
            break;
        }
        if (n == 0)
            break;
        s->outbox.remove(0, n);
    }
    instance().setWriteWatch(s, !s->outbox.isEmpty());
}

void EmulationThread::deliverInput(SessionState *s, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (s->hooks.userInput) {
        s->hooks.userInput(bytes);
        return;
    }
    s->outbox += bytes;
    flushOutbox(s);
}

void EmulationThread::publish(SessionState *s)
{
    if (!s->core || !s->changed || !s->frameRequested.load())
        return;
    TerminalSnapshot &snap = s->scratch;
    // A view scrolled into history stays on the lines it shows while output
    // adds lines below them.
    const int history = s->core->scrollbackLines();
    if (s->scrollOffset > 0 && history > s->lastHistory)
        s->scrollOffset += history - s->lastHistory;
    s->lastHistory = history;
    s->core->snapshot(snap, s->scrollOffset, s->fullNext);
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
    if (s->killDeadline && now >= *s->killDeadline) {
        s->killDeadline.reset();
        if (s->pty && s->pty->isRunning())
            s->pty->kill();
    }
    if (s->reapPoll && now >= *s->reapPoll) {
        s->reapPoll = now + std::chrono::milliseconds(20);
    }
    if (!s->pty || s->exitReported)
        return;
    if (!s->exitCode && (s->pidWatched || s->reapPoll)) {
        // Looked at when the pidfd fired or the poll came due.
    }
    if (s->exitCode && s->exitDeadline && now >= *s->exitDeadline) {
        readOutput(s, SIZE_MAX);  // whatever is left
        const std::optional<int> code = *s->exitCode;
        s->exitReported = true;
        s->exitCode.reset();
        s->exitDeadline.reset();
        s->killDeadline.reset();
        s->frameRequested.store(true);
        publish(s);
        if (s->hooks.exited)
            s->hooks.exited(code);
        // The pid stays readable until the main thread hears of the end (and a
        // program started meanwhile keeps its own).
        const pid_t ended = s->pty->pid();
        auto state = s->shared_from_this();
        toMain(state, [state, code, ended](TerminalSession *owner) {
            pid_t expected = ended;
            state->pid.compare_exchange_strong(expected, -1);
            emit owner->programExited(code.value_or(-1), code.has_value());
        });
    }
}

void EmulationThread::run()
{
    epoll_event events[64];
    for (;;) {
        // The nearest deadline of any session.
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (const auto &sp : m_sessions) {
            for (const auto &d : {sp->exitDeadline, sp->killDeadline, sp->reapPoll}) {
                if (!d)
                    continue;
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*d - now).count();
                const int t = int(std::clamp<long long>(ms + 1, 0, 1000));
                timeout = timeout < 0 ? t : std::min(timeout, t);
            }
        }
        const int n = epoll_wait(m_epoll, events, 64, timeout);
        if (n < 0 && errno != EINTR)
            continue;
        std::vector<SessionState *> touched;
        for (int i = 0; i < n; ++i) {
            auto *w = static_cast<Watch *>(events[i].data.ptr);
            if (!w) {
                runTasks();
                continue;
            }
            SessionState *s = w->state;
            if (w->kind == Watch::master) {
                if (events[i].events & EPOLLOUT)
                    flushOutbox(s);
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                    readOutput(s, 256u << 10);
            } else if (s->pty) {
                if (auto code = s->pty->reap()) {
                    unwatchPid(s);
                    s->exitCode = *code;
                    // Output still in the terminal's buffers arrives within
                    // moments; children that keep the terminal open do not hold
                    // up the report for longer than that.
                    s->exitDeadline = Clock::now() + std::chrono::milliseconds(s->masterWatched ? 150 : 0);
                    readOutput(s, SIZE_MAX);
                }
            }
            touched.push_back(s);
        }
        const Clock::time_point after = Clock::now();
        for (const auto &sp : m_sessions) {
            SessionState *s = sp.get();
            if (s->reapPoll && after >= *s->reapPoll && s->pty && !s->exitCode) {
                if (auto code = s->pty->reap()) {
                    s->reapPoll.reset();
                    s->exitCode = *code;
                    s->exitDeadline = after + std::chrono::milliseconds(s->masterWatched ? 150 : 0);
                    readOutput(s, SIZE_MAX);
                }
            }
            checkExit(s, after);
            publish(s);
        }
    }
}

} // namespace terminal_detail

using terminal_detail::EmulationThread;
using terminal_detail::SessionState;
using terminal_detail::toMain;

TerminalSession::TerminalSession(CoreFactory factory, QObject *parent)
    : QObject(parent), m_state(std::make_shared<SessionState>())
{
    m_state->owner = this;
    auto state = m_state;
    EmulationThread::instance().postAndWait([state, factory = std::move(factory)] {
        state->core = factory(state->size.columns, state->size.rows);
        state->published.columns = state->size.columns;
        state->published.rows = state->size.rows;
        EmulationThread::instance().attach(state);
    });
}

TerminalSession::~TerminalSession()
{
    m_state->owner = nullptr;
    auto state = m_state;
    EmulationThread::instance().post([state] {
        EmulationThread::instance().detach(state.get());
        state->pty.reset();
        state->core.reset();
    });
}

void TerminalSession::setHooks(Hooks hooks)
{
    auto state = m_state;
    EmulationThread::instance().postAndWait([state, hooks = std::move(hooks)] { state->hooks = hooks; });
}

std::expected<pid_t, PtyStartError> TerminalSession::start(const QString &executable, const QStringList &arguments,
                                                          const QStringList &environment, const QString &directory)
{
    auto process = std::make_unique<PtyProcess>();
    auto started = process->start(executable, arguments, environment, directory, size());
    if (!started)
        return std::unexpected(started.error());
    const pid_t pid = process->pid();
    m_state->pid.store(pid);
    auto state = m_state;
    auto *raw = process.release();
    EmulationThread::instance().post([state, raw] {
        auto &thread = EmulationThread::instance();
        thread.unwatchAll(state.get());
        state->pty.reset(raw);
        state->outbox.clear();
        state->exitReported = false;
        state->exitCode.reset();
        state->exitDeadline.reset();
        state->killDeadline.reset();
        {
            std::lock_guard lock(state->sizeMutex);
            state->pty->resize(state->size);
        }
        thread.watchMaster(state.get());
        thread.watchPid(state.get());
    });
    return pid;
}

void TerminalSession::write(QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    auto state = m_state;
    auto task = [state, bytes = std::move(bytes)] {
        state->outbox += bytes;
        EmulationThread::flushOutbox(state.get());
    };
    if (EmulationThread::instance().onThread())
        task();
    else
        EmulationThread::instance().post(std::move(task));
}

void TerminalSession::sendKey(const TerminalKeyEvent &key)
{
    auto state = m_state;
    EmulationThread::instance().post([state, key] {
        if (!state->core)
            return;
        const QByteArray bytes = state->core->encodeKey(key);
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
    EmulationThread::instance().post([state, bytes = text.toUtf8()] {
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
    EmulationThread::instance().post([state, text] {
        if (!state->core)
            return;
        // Newlines become carriage returns, as a typed Return would send.
        QString body = text;
        body.replace(QLatin1String("\r\n"), QLatin1String("\r"));
        body.replace(QLatin1Char('\n'), QLatin1Char('\r'));
        QByteArray bytes = body.toUtf8();
        if (state->core->modes().bracketedPaste) {
            // A pasted end marker would end the paste early and let the rest
            // run as typed input: remove any markers inside the text.
            QByteArray before;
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
    EmulationThread::instance().post([state, newSize] {
        if (state->core && (state->core->columns() != newSize.columns || state->core->rows() != newSize.rows))
            state->core->resize(newSize.columns, newSize.rows);
        if (state->hooks.resized)
            state->hooks.resized(newSize);
        if (state->pty)
            state->pty->resize(newSize);
        state->changed = state->fullNext = true;
    });
}

PtySize TerminalSession::size() const
{
    std::lock_guard lock(m_state->sizeMutex);
    return m_state->size;
}

void TerminalSession::terminate(std::chrono::milliseconds grace)
{
    auto state = m_state;
    EmulationThread::instance().post([state, grace] {
        if (!state->pty || state->exitReported)
            return;
        state->pty->terminate();
        state->killDeadline = terminal_detail::Clock::now() + grace;
    });
}

pid_t TerminalSession::processId() const
{
    return m_state->pid.load();
}

bool TerminalSession::isRunning() const
{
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
    EmulationThread::instance().post([state, yes] { state->coreAnswersDA1 = yes; });
}

void TerminalSession::setScrollOffset(int lines)
{
    auto state = m_state;
    EmulationThread::instance().post([state, lines] {
        const int clamped = state->core ? std::clamp(lines, 0, state->core->scrollbackLines()) : 0;
        if (clamped == state->scrollOffset)
            return;
        state->scrollOffset = clamped;
        state->lastHistory = state->core ? state->core->scrollbackLines() : 0;
        state->changed = state->fullNext = true;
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
    if (m_state->frameRequested.exchange(true))
        return;
    auto state = m_state;
    EmulationThread::instance().post([state] { EmulationThread::publish(state.get()); });
}

bool TerminalSession::takeFrame(TerminalSnapshot &mirror)
{
    std::lock_guard lock(m_state->frameMutex);
    TerminalSnapshot &pub = m_state->published;
    if (!m_state->publishedChanged)
        return false;
    m_state->publishedChanged = false;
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
    EmulationThread::instance().post([state, firstLine, firstColumn, lastLine, lastColumn, done = std::move(done)] {
        QString text;
        if (state->core) {
            const int total = state->core->scrollbackLines() + state->core->rows();
            const int from = std::clamp(firstLine, 0, total - 1);
            const int to = std::clamp(lastLine, 0, total - 1);
            TerminalRow row;
            for (int i = from; i <= to; ++i) {
                state->core->line(i, row);
                const int a = i == from ? firstColumn : 0;
                const int b = i == to ? lastColumn : -1;
                text += row.text(a, b);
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
    EmulationThread::instance().postAndWait([state, &work] {
        if (state->core) {
            work(*state->core);
            state->changed = true;  // the work may have fed the core
        }
    });
}

} // namespace lindric
