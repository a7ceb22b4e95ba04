/*
 * Starts one program in a pseudo-terminal, then resizes it, writes to it, signals it and collects
 * its status. start() prepares everything before the fork, lets the child clean up and exec, and
 * blocks on a pipe until it knows whether that worked; only then are the pid and the master
 * descriptor stored, and the other methods back out early without them. Signalling stops once
 * reap() has the status, while closeMaster() ends resizing and writing but leaves the status
 * collectable.
 */
#include "Platform/Terminal/PtyProcess.h"
#include "Platform/Spawn/CStringArray.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace lindric {

namespace {

// What the child reports through the pipe when it cannot exec.
struct ChildFailure {
    int stage;  // 1: chdir, 2: exec
    int error;
};

// The winsize fields are 16 bits wide, so values are clamped before the cast: 70000 columns become
// 65535, where a bare cast would give 4464. Columns and rows are at least 1; pixel sizes may stay
// 0, meaning unknown.
winsize toWinsize(PtySize size)
{
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(std::clamp(size.columns, 1, 0xFFFF));
    ws.ws_row = static_cast<unsigned short>(std::clamp(size.rows, 1, 0xFFFF));
    ws.ws_xpixel = static_cast<unsigned short>(std::clamp(size.pixelWidth, 0, 0xFFFF));
    ws.ws_ypixel = static_cast<unsigned short>(std::clamp(size.pixelHeight, 0, 0xFFFF));
    return ws;
}

// Closes the descriptors from lowest up, except keep, with plain system calls because it runs in
// the child after fork. With lowest 3 and keep 7 the kernel closes 3 to 6 and then 8 upwards;
// where close_range is missing or fails, loops do the work, and closing a number that isn't open
// merely fails.
void closeFrom(int lowest, int keep, int maxFd)
{
#ifdef SYS_close_range
    if (keep > lowest) {
        if (syscall(SYS_close_range, lowest, keep - 1, 0) != 0)
            for (int fd = lowest; fd < keep; ++fd)
                close(fd);
    }
    if (syscall(SYS_close_range, keep + 1, ~0U, 0) == 0)
        return;
#endif
    for (int fd = lowest; fd < maxFd; ++fd)
        if (fd != keep)
            close(fd);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace

PtyProcess::~PtyProcess()
{
    closeMaster();
    if (m_pidFd >= 0)
        close(m_pidFd);
}

std::expected<void, PtyStartError> PtyProcess::start(const QString &executable, const QStringList &arguments,
                                                     const QStringList &environment, const QString &directory,
                                                     PtySize size)
{
    // m_pid is set on success and never cleared, so one object starts at most one program; a
    // failed start leaves it free for another try.
    if (m_pid > 0)
        return std::unexpected(PtyStartError{QStringLiteral("A program is already running in this terminal.")});
    if (executable.isEmpty())
        return std::unexpected(PtyStartError{QStringLiteral("No program was given to start.")});

    // Everything the child needs is prepared before fork: after it, the child
    // of a threaded process may only make async-signal-safe calls.
    const QByteArray exe = QFile::encodeName(executable);
    const QByteArray dir = QFile::encodeName(directory);
    CStringArray argv = CStringArray::command(executable, arguments);
    CStringArray envp = CStringArray::strings(environment);
    // Bounds the fallback loop in closeFrom(): a soft limit of 1024 is used as it is, a million
    // becomes 65536, and an unlimited or unreadable one becomes 4096.
    rlimit limit{};
    const int maxFd = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? int(std::min<rlim_t>(limit.rlim_cur, 65536)) : 4096;

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return std::unexpected(PtyStartError{QStringLiteral("Couldn't start “%1”: %2").arg(executable, errorText(errno))});

    winsize ws = toWinsize(size);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return std::unexpected(PtyStartError{QStringLiteral("Couldn't open a terminal for “%1”: %2").arg(executable, errorText(error))});
    }
    if (pid == 0) {
        // The child: a new session with the terminal as its controlling tty.
        close(report[0]);
        // Ignored signals and the signal mask both survive exec, so the program would inherit them
        // without these resets.
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        closeFrom(3, report[1], maxFd);
        if (!dir.isEmpty() && chdir(dir.constData()) != 0) {
            ChildFailure failure{1, errno};
            [[maybe_unused]] auto n = ::write(report[1], &failure, sizeof failure);
            _exit(127);
        }
        execve(exe.constData(), argv.data(), envp.data());
        // execve returns only when it failed. _exit then skips the exit handlers and stdio buffers
        // copied from the parent.
        ChildFailure failure{2, errno};
        [[maybe_unused]] auto n = ::write(report[1], &failure, sizeof failure);
        _exit(127);
    }

    // The parent's own write end must go first, or the read below would never see end of file. A
    // successful exec closes the child's end and the read gives 0 bytes; a failed step delivers a
    // whole ChildFailure.
    close(report[1]);
    ChildFailure failure{0, 0};
    ssize_t got;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == sizeof failure) {
        // The failed child is collected here so that it leaves no zombie; m_pid is not set yet, so
        // reap() could not do it.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        close(master);
        if (failure.stage == 1)
            return std::unexpected(PtyStartError{QStringLiteral("Couldn't open the folder “%1”: %2").arg(directory, errorText(failure.error))});
        return std::unexpected(PtyStartError{QStringLiteral("Couldn't start “%1”: %2").arg(executable, errorText(failure.error))});
    }

    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    m_pid = pid;
    m_master = master;
    m_exited = false;
#ifdef SYS_pidfd_open
    m_pidFd = int(syscall(SYS_pidfd_open, pid, 0));
    if (m_pidFd >= 0)
        fcntl(m_pidFd, F_SETFD, FD_CLOEXEC);
#endif
    return {};
}

void PtyProcess::resize(PtySize size)
{
    if (m_master < 0)
        return;
    winsize ws = toWinsize(size);
    ioctl(m_master, TIOCSWINSZ, &ws);
}

ssize_t PtyProcess::write(const char *data, size_t size)
{
    if (m_master < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::write(m_master, data, size);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

void PtyProcess::terminate()
{
    // Once the status is collected the kernel may give the pid to another process, so nothing is
    // signalled after that.
    if (m_pid <= 0 || m_exited)
        return;
    // The child leads its own session and process group (forkpty's setsid).
    if (::kill(-m_pid, SIGHUP) != 0)
        ::kill(m_pid, SIGHUP);
    if (::kill(-m_pid, SIGTERM) != 0)
        ::kill(m_pid, SIGTERM);
}

void PtyProcess::kill()
{
    if (m_pid <= 0 || m_exited)
        return;
    if (::kill(-m_pid, SIGKILL) != 0)
        ::kill(m_pid, SIGKILL);
}

// The outer optional says whether the program has ended, the inner one whether its code is known.
// Exit code 3 gives 3, and death by SIGKILL (9) gives 137; the result is kept, so later calls
// return it without another waitpid.
std::optional<std::optional<int>> PtyProcess::reap()
{
    if (m_pid <= 0)
        return std::nullopt;
    if (m_exited)
        return m_code;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return std::nullopt;
    m_exited = true;
    if (r > 0 && WIFEXITED(status))
        m_code = WEXITSTATUS(status);
    else if (r > 0 && WIFSIGNALED(status))
        m_code = 128 + WTERMSIG(status);
    // r < 0: someone else collected it, so the code is unknown.
    return m_code;
}

void PtyProcess::closeMaster()
{
    if (m_master >= 0) {
        close(m_master);
        // With -1 here, a second call, the destructor, resize() and write() all leave the old
        // number alone.
        m_master = -1;
    }
}

} // namespace lindric
