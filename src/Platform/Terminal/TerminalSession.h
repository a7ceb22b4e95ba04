#pragma once

// One terminal: a program in a PtyProcess, its output parsed by an emulator
// core, and the frames a TerminalView draws. The same session serves every VT
// engine: only the core (TerminalEmulator) differs.
//
// Threads. A TerminalSession lives on the main thread. One I/O thread reads
// every PTY master into a bounded buffer per session (past 2 MiB it stops
// reading that master until parsing caught up), writes typed input and
// answers (watching for EPOLLOUT when the terminal is full), and watches and
// reaps every program. Each core lives on one of a small pool of emulation
// threads (min(cores - 1, 8); sessions are pinned to one, round robin), which
// feeds it 64 KiB pieces of the buffered output, answers the queries the core
// leaves unanswered (OutputTap), and publishes frames (only the rows that
// changed) when the view has asked for the next one. The main thread never
// parses output.
//
// A released session's program, if it still runs, stays with the I/O thread
// until it ends: it is reaped then, and killed when a terminate()'s grace runs
// out first, so neither a zombie nor a program that ignores the hang-up
// outlives its terminal's stop.
//
// Hooks are called on the emulation thread (set them before start()); the
// Qt signals arrive on the main thread.

#include "Platform/Terminal/PtyProcess.h"
#include "Platform/Terminal/ResizeCoalescer.h"
#include "Platform/Terminal/TerminalCore.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace lindric {

namespace terminal_detail {
struct SessionState;
}

class TerminalSession : public QObject {
    Q_OBJECT
public:
    using CoreFactory = std::function<std::unique_ptr<TerminalEmulator>(int columns, int rows)>;

    // Emulation-thread callbacks. Each may be left empty.
    struct Hooks {
        // Bytes the user's typing and pasting produced (already encoded). When
        // empty, they are written to the program as they are; an engine that
        // sets it writes them itself (TerminalSession::write is safe here).
        std::function<void(const QByteArray &)> userInput;
        // Output was read and fed to the core (count of bytes).
        std::function<void(size_t)> outputFed;
        // The grid size changed (before the program hears of it).
        std::function<void(PtySize)> resized;
        // The program ended; its remaining output was read and shown first.
        std::function<void(std::optional<int>)> exited;
    };

    explicit TerminalSession(CoreFactory factory, QObject *parent = nullptr);
    ~TerminalSession() override;  // closes the terminal (the kernel hangs it up); a terminate() still escalates

    void setHooks(Hooks hooks);

    // Forks the program at the current size. A program still attached is
    // detached first (its output is no longer read).
    std::expected<pid_t, PtyStartError> start(const QString &executable, const QStringList &arguments,
                                             const QStringList &environment, const QString &directory);

    void write(QByteArray bytes);               // to the program, as they are, in call order
    void sendKey(const TerminalKeyEvent &key);  // encoded in the program's modes, then userInput
    void sendText(const QString &text);         // typed or composed text, then userInput
    void paste(const QString &text);            // bracketed when the program asked, then userInput
    // The view's grid: the core follows at once; the program hears of at
    // most ten sizes a second, and always of the last (ResizeCoalescer).
    void resize(PtySize size);
    PtySize size() const;
    // SIGHUP and SIGTERM to the program's group; SIGKILL after `grace`.
    void terminate(std::chrono::milliseconds grace = std::chrono::seconds(3));

    pid_t processId() const;   // the attached program while it runs, else -1
    bool isRunning() const;
    size_t pendingOutputBytes() const;  // read from the program but not yet parsed

    // Colours reported to programs that ask (OSC 10/11/12), 0xRRGGBB.
    void setReportedColours(uint32_t foreground, uint32_t background, uint32_t cursor);
    // Suppresses the tap's primary-attributes answer for a core that gives its own.
    void setCoreAnswersPrimaryAttributes(bool yes);

    // Frames. The view asks for the next frame when it has drawn the last one;
    // frameReady follows once something changed.
    void setScrollOffset(int lines);
    int scrollOffset() const;
    void requestFrame();
    // Copies what changed since the last call into `mirror` (rows flagged in
    // mirror.dirty). False when nothing changed.
    bool takeFrame(TerminalSnapshot &mirror);

    // Text of the buffer between two points (absolute lines: 0 is the oldest
    // line of history), computed on the emulation thread.
    void requestText(int firstLine, int firstColumn, int lastLine, int lastColumn,
                     std::function<void(QString)> done);

    // Runs `work` with the core on the emulation thread and waits for it.
    // For tests and benchmarks; never from a hook.
    void withCore(const std::function<void(TerminalEmulator &)> &work);

signals:
    void frameReady();
    void programExited(int code, bool known);
    void coreReset();  // the core failed and was reset to an empty screen

private:
    void tellProgram(PtySize size);
    void scheduleResizeTimer();

    std::shared_ptr<terminal_detail::SessionState> m_state;
    ResizeCoalescer m_resizes;  // main thread
    QTimer m_resizeTimer;
};

} // namespace lindric
