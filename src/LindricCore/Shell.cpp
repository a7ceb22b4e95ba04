/*
 * Runs a program as a child process whose output goes to a temporary file, waits for it and reads
 * the file back. run() does the work in a fixed order: create the file, spawn, waitFor(),
 * readCapture(), delete the file. git(), runAsync() and gitAsync() all lead to run(). What goes
 * wrong before the program starts comes back as a StartError, a non-zero status or a failed wait
 * as a Failure. Because a file takes the output, the child can't stall on a full pipe while this
 * process is only waiting for it.
 */
#include "LindricCore/Shell.h"
#include "LindricCore/Awaited.h"
#include "Platform/Spawn/CStringArray.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace lindric::Shell {

QString Failure::errorDescription() const
{
    // Tested first: after a failed wait the status is just -1, and captured output would hide that
    // the outcome is unknown.
    if (waitError != 0)
        return QStringLiteral("Couldn't wait for %1 to finish: %2.")
            .arg(command, QString::fromLocal8Bit(std::strerror(waitError)));
    if (!output.isEmpty())
        return output;
    return QStringLiteral("%1 failed (%2).").arg(command).arg(status);
}

QString StartError::description() const
{
    if (!captureFolder.isEmpty())
        return QStringLiteral("Couldn't make a file for the output of %1 in %2: %3.")
            .arg(executable, captureFolder, message);
    return QStringLiteral("Couldn't run %1: %2.").arg(executable, message);
}

QString Error::description() const
{
    return std::visit([](const auto &e) { return e.description(); }, m_value);
}

QString gitPath() { return QStringLiteral("/usr/bin/git"); }

void resetChildSignal()
{
    struct sigaction action {};
    // The zeroed flags matter too: they clear SA_NOCLDWAIT, which would also let children vanish
    // before waitpid() sees them.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
}

namespace {

// The code is a parameter because posix_spawn() returns its error, while open() leaves it in
// errno.
StartError startError(const QString &executable, int code)
{
    return StartError{executable, code, QString::fromLocal8Bit(std::strerror(code)), {}};
}

// A folder only this user can write to: $XDG_RUNTIME_DIR, else the temporary folder.
QString captureFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        return runtime;
    return QDir::tempPath();
}

struct Ended {
    int status = 0;    // the program's status, as statusOf() gives it
    int waitError = 0; // errno when its end could not be waited for
};

// Exit code 3 gives 3 and an end by SIGTERM gives 15, so a signal reads as non-zero and run()
// reports a failure.
int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    return waitStatus;
}

// Waits for `pid` to end; sends it one SIGTERM once `timeout` has passed.
Ended waitFor(pid_t pid, Timeout timeout)
{
    // Stays -1 when there is no time-out; the loop below then simply blocks in waitpid().
    int timer = -1;
    if (timeout) {
        timer = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
        if (timer >= 0) {
            itimerspec spec{};
            // A zero value would disarm the timer, so zero and negative time-outs become 1 ms.
            // 2500 ms is split into 2 s and 500,000,000 ns.
            const auto ms = std::max<long long>(timeout->count(), 1);
            spec.it_value.tv_sec = ms / 1000;
            spec.it_value.tv_nsec = (ms % 1000) * 1'000'000;
            ::timerfd_settime(timer, 0, &spec, nullptr);
        }
    }
    // Becomes readable when the child ends, so poll() can wait for the child and the timer
    // together. If it can't be opened, the loop looks again every 20 ms.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    int waitStatus = 0;
    int waitError = 0;
    bool terminated = false;
    for (;;) {
        // WNOHANG is used only while a time-out is pending. After the SIGTERM this blocks until
        // the program ends, however long it takes to react.
        const pid_t done = ::waitpid(pid, &waitStatus, timer >= 0 && !terminated ? WNOHANG : 0);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            // ECHILD when SIGCHLD is ignored (the kernel reaped the child) or
            // someone else took its status: what it did is unknown, so it
            // must not read as success.
            waitError = errno;
            break;
        }
        // Only EINTR gets here, so the wait is simply tried again; a result of 0 means still
        // running and goes on to poll().
        if (done < 0)
            continue;
        // Still running, with a time-out pending: wait for whichever comes first.
        pollfd fds[2] = {{timer, POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int n = ::poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 20);
        // With SIGCHLD at its default action, an ended child keeps its pid until waitpid()
        // collects it, so this signal can't reach a newer process with the same number.
        if (n > 0 && (fds[0].revents & POLLIN)) {
            ::kill(pid, SIGTERM);
            terminated = true;
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    if (timer >= 0)
        ::close(timer);
    if (waitError != 0)
        return Ended{-1, waitError};
    return Ended{statusOf(waitStatus), 0};
}

QString readCapture(int fd)
{
    QByteArray bytes;
    // The child wrote through duplicates of this descriptor, which share its file offset, so the
    // offset has to go back to the start before reading.
    if (::lseek(fd, 0, SEEK_SET) == 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // A read error drops what was read so far, so partial output isn't passed off as
                // the whole.
                if (n < 0)
                    bytes.clear();
                break;
            }
        }
    }
    // Stateless makes a character cut off at the end count as an error. Output that isn't valid
    // UTF-8 comes back empty, and a Failure then falls back to its status text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text.trimmed();
}

} // namespace

Result run(const QString &executable, const QStringList &arguments,
           const QString &workingFolder, Timeout timeout)
{
    const QString folderForCapture = captureFolder();
    const QString capturePath = folderForCapture + QStringLiteral("/lindric-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray captureName = QFile::encodeName(capturePath);
    // O_EXCL refuses a path that already exists, and O_CLOEXEC keeps the descriptor out of other
    // programs this process may start meanwhile.
    const int fd = ::open(captureName.constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        StartError error = startError(executable, errno);
        error.captureFolder = folderForCapture;
        return std::unexpected(error);
    }

    // The argument vector, kept alive until the program has started.
    CStringArray argv = CStringArray::command(executable, arguments);
    const QByteArray folder = QFile::encodeName(workingFolder);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in the order added. Input from /dev/null gives immediate end of
    // file, and both output streams share one offset, so their text lands in the order written.
    // Closing from 3 upwards must follow the dup2 calls, since it normally closes the child's copy
    // of fd too.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!workingFolder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals survive exec, so the child gets an empty mask and default
    // actions. SIGKILL and SIGSTOP are left out because their action can't be changed.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, argv.first(), &actions, &attributes,
                                      argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) {
        ::close(fd);
        ::unlink(captureName.constData());
        return std::unexpected(startError(executable, started));
    }

    const Ended ended = waitFor(pid, timeout);
    const QString output = readCapture(fd);
    ::close(fd);
    ::unlink(captureName.constData());

    if (ended.status != 0 || ended.waitError != 0) {
        QStringList command{executable};
        command += arguments;
        return std::unexpected(Failure{command.join(u' '), ended.status, output, ended.waitError});
    }
    return output;
}

Result git(const QStringList &arguments, const QString &workingFolder)
{
    return run(gitPath(), arguments, workingFolder);
}

QCoro::Task<Result> runAsync(QString executable, QStringList arguments, QString workingFolder,
                             Timeout timeout)
{
    // The lambda copies its arguments, since these parameters are gone once this function has
    // returned the task.
    return awaitedProcess([=] { return run(executable, arguments, workingFolder, timeout); });
}

QCoro::Task<Result> gitAsync(QStringList arguments, QString workingFolder)
{
    return awaitedProcess([=] { return git(arguments, workingFolder); });
}

} // namespace lindric::Shell
