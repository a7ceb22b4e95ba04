#pragma once

// A program in a pseudo-terminal. The runner forks with forkpty; the child
// closes every descriptor but the terminal, restores default signal
// dispositions and an empty signal mask, changes to its working folder and
// execs the program with exactly the given environment. A failure in the child
// before exec (a missing folder, a program that cannot be run) comes back to
// the parent through a close-on-exec pipe, so start() reports it as a failure
// and never as an exit.
//
// The master descriptor is non-blocking and close-on-exec. Reading and writing
// it is left to the owner (the terminal sessions' I/O thread). The end of the
// program is detected by its pid alone (a pidfd where the kernel has one,
// otherwise by polling waitpid on that pid); never waitpid(-1).

#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <optional>
#include <sys/types.h>

namespace lindric {

struct PtyStartError {
    QString message;
    QString description() const { return message; }
    bool operator==(const PtyStartError &) const = default;
};

struct PtySize {
    int columns = 80;
    int rows = 24;
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool operator==(const PtySize &) const = default;
};

class PtyProcess {
public:
    PtyProcess() = default;
    ~PtyProcess();  // closes the descriptors; does not signal the program
    PtyProcess(const PtyProcess &) = delete;
    PtyProcess &operator=(const PtyProcess &) = delete;

    std::expected<void, PtyStartError> start(const QString &executable, const QStringList &arguments,
                                             const QStringList &environment, const QString &directory,
                                             PtySize size);

    pid_t pid() const { return m_pid; }
    int masterFd() const { return m_master; }
    // A descriptor that becomes readable when the program ends, or -1 when the
    // kernel offers none (then poll reap()).
    int pidFd() const { return m_pidFd; }
    bool isRunning() const { return m_pid > 0 && !m_exited; }

    void resize(PtySize size);
    // Non-blocking write; returns bytes written, 0 when the terminal is full,
    // -1 on an error (the terminal is gone).
    ssize_t write(const char *data, size_t size);

    // SIGHUP and SIGTERM to the program's process group.
    void terminate();
    // SIGKILL to the program's process group (after terminate's grace).
    void kill();

    // Collects the program's status when it has ended: its exit code (128 plus
    // the signal number when a signal ended it). None while it runs.
    std::optional<std::optional<int>> reap();

    // Releases the master descriptor (after the remaining output was drained).
    void closeMaster();

private:
    pid_t m_pid = -1;
    int m_master = -1;
    int m_pidFd = -1;
    bool m_exited = false;
    std::optional<int> m_code;
};

} // namespace lindric
