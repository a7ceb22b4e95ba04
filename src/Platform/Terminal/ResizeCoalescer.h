#pragma once

// Decides when a program hears of its terminal's new size. Dragging a window
// edge resizes a terminal sixty times a second; every SIGWINCH makes an agent
// redraw its whole screen, so the program hears at most one size per interval
// (the first at once), and always the last one: a size that waits is passed
// on when the interval is over, unless the terminal went back to the size the
// program already has.
//
// A plain value without threads or timers: its owner gives it the time and
// runs a timer until due(). TerminalSession keeps one on the main thread.

#include "Platform/Terminal/PtyProcess.h"

#include <chrono>
#include <optional>

namespace lindric {

class ResizeCoalescer {
public:
    using Clock = std::chrono::steady_clock;

    explicit ResizeCoalescer(std::chrono::milliseconds interval = std::chrono::milliseconds(100))
        : m_interval(interval) {}

    // The terminal has a new size at `now`: the size to pass on at once, or
    // none (it waits for due(), or the program already has it).
    std::optional<PtySize> offer(PtySize size, Clock::time_point now);
    // When the waiting size is to be passed on; none while nothing waits.
    std::optional<Clock::time_point> due() const;
    // The waiting size once its time has come (it then counts as passed on).
    std::optional<PtySize> take(Clock::time_point now);

private:
    std::chrono::milliseconds m_interval;
    std::optional<PtySize> m_sent;
    std::optional<Clock::time_point> m_sentAt;
    std::optional<PtySize> m_waiting;
};

} // namespace lindric
