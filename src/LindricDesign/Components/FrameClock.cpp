/*
 * Calls registered callbacks from one shared timer. Adding a new client or removing one ends in
 * updateTimer, which keeps the timer running only while the list has entries. Each timeout goes to
 * deliverFrame, which calls the clients in the order they were added.
 */
#include "LindricDesign/Components/FrameClock.h"

#include "LindricDesign/Tokens/Motion.h"

#include <algorithm>
#include <cmath>

namespace lindric {

FrameClock &FrameClock::shared()
{
    static FrameClock *clock = new FrameClock;
    return *clock;
}

FrameClock::FrameClock()
{
    m_elapsed.start();
    m_timer.setTimerType(Qt::PreciseTimer);
    // Rounded up to whole milliseconds: at 60 frames a second 16.67 becomes 17, so the interval is
    // never shorter than a frame.
    m_timer.setInterval(int(std::ceil(1000.0 / Motion::beamFrameRate)));
    connect(&m_timer, &QTimer::timeout, this, &FrameClock::deliverFrame);
}

double FrameClock::now() const
{
    if (m_source)
        return m_source();
    return double(m_elapsed.nsecsElapsed()) / 1e9;
}

void FrameClock::setTimeSource(std::function<double()> source)
{
    m_source = std::move(source);
}

void FrameClock::add(QObject *client, std::function<void()> onFrame)
{
    if (!client)
        return;
    for (Client &c : m_clients)
        if (c.key == client) {
            // Adding a client again only swaps its callback; its place and its destroyed
            // connection stay.
            c.onFrame = std::move(onFrame);
            return;
        }
    m_clients.push_back({client, client, std::move(onFrame)});
    connect(client, &QObject::destroyed, this, [this, client] { remove(client); });
    updateTimer();
}

void FrameClock::remove(QObject *client)
{
    const auto before = m_clients.size();
    std::erase_if(m_clients, [client](const Client &c) { return c.key == client; });
    if (m_clients.size() != before)
        disconnect(client, &QObject::destroyed, this, nullptr);
    updateTimer();
}

bool FrameClock::contains(const QObject *client) const
{
    return std::any_of(m_clients.begin(), m_clients.end(), [client](const Client &c) { return c.key == client; });
}

void FrameClock::deliverFrame()
{
    ++m_frames;
    // Clients may remove themselves (or others) while being called.
    const std::vector<Client> clients = m_clients;
    // Walks the copy but checks the live list, so a client removed earlier in this frame is
    // skipped and one added now waits for the next.
    for (const Client &c : clients)
        if (c.object && contains(c.key) && c.onFrame)
            c.onFrame();
}

void FrameClock::updateTimer()
{
    if (m_clients.empty())
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start();
}

} // namespace lindric
