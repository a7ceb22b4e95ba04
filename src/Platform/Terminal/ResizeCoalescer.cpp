/*
 * Passes a size on at once when the interval has gone by, else keeps only the newest for take().
 */
#include "Platform/Terminal/ResizeCoalescer.h"

namespace lindric {

std::optional<PtySize> ResizeCoalescer::offer(PtySize size, Clock::time_point now)
{
    if (m_sent && size == *m_sent) {
        m_waiting.reset();  // back where the program already is
        return std::nullopt;
    }
    if (!m_sentAt || now - *m_sentAt >= m_interval) {
        m_waiting.reset();
        m_sent = size;
        m_sentAt = now;
        return size;
    }
    // At 100 ms, sizes offered at 0, 30 and 60 send the first at once and the third from 100.
    m_waiting = size;
    return std::nullopt;
}

std::optional<ResizeCoalescer::Clock::time_point> ResizeCoalescer::due() const
{
    // m_waiting is set only after m_sentAt, so the dereference below holds.
    if (!m_waiting)
        return std::nullopt;
    return *m_sentAt + m_interval;
}

std::optional<PtySize> ResizeCoalescer::take(Clock::time_point now)
{
    const auto when = due();
    if (!when || now < *when)
        return std::nullopt;
    m_sent = m_waiting;
    m_sentAt = now;
    m_waiting.reset();
    return m_sent;
}

} // namespace lindric
