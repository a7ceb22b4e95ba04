#include "Platform/Terminal/FramePacer.h"

#include <algorithm>

namespace lindric {

namespace {
constexpr int frameIntervalMs = 16;  // about one display frame
}

FramePacer &FramePacer::shared()
{
    static FramePacer *pacer = new FramePacer;
    return *pacer;
}

FramePacer::FramePacer()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(frameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &FramePacer::tick);
}

void FramePacer::request(QObject *client, std::function<void()> onTick)
{
    if (!client)
        return;
    for (Client &c : m_waiting)
        if (c.key == client) {
            c.onTick = std::move(onTick);
            return;
        }
    m_waiting.push_back({client, client, std::move(onTick)});
    setRunning(true);
}

void FramePacer::cancel(QObject *client)
{
    std::erase_if(m_waiting, [client](const Client &c) { return c.key == client; });
}

bool FramePacer::isWaiting(const QObject *client) const
{
    return std::any_of(m_waiting.begin(), m_waiting.end(), [client](const Client &c) { return c.key == client; });
}

void FramePacer::setTickSource(TickSource source)
{
    const bool wasRunning = m_running;
    setRunning(false);
    m_source = std::move(source);
    if (wasRunning || !m_waiting.empty())
        setRunning(true);
}

void FramePacer::tick()
{
    ++m_ticks;
    // Clients called now ask again for the next tick from inside onTick.
    std::vector<Client> due;
    due.swap(m_waiting);
    for (const Client &c : due)
        if (c.object && c.onTick)
            c.onTick();
    // Streaming views ask again a moment after their tick (once their next
    // frame is published): the clock keeps its phase until a tick finds
    // nobody waiting.
    if (due.empty() && m_waiting.empty())
        setRunning(false);
}

void FramePacer::setRunning(bool run)
{
    if (run == m_running)
        return;
    m_running = run;
    if (m_source)
        m_source(run);
    else if (run)
        m_timer.start();
    else
        m_timer.stop();
}

} // namespace lindric
