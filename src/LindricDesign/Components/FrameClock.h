#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

namespace lindric {

// The one clock that drives every travelling light. It ticks at up to 60
// frames a second, and only while at least one client (a light on screen)
// is registered: with no working tile in view nothing runs at all.
class FrameClock : public QObject {
    Q_OBJECT
public:
    static FrameClock &shared();

    // Seconds on a monotonic clock.
    double now() const;
    // Replaces the clock's time (tests); an empty function restores the real clock.
    void setTimeSource(std::function<double()> source);

    // Registers a client that is called on every frame until removed or destroyed.
    void add(QObject *client, std::function<void()> onFrame);
    void remove(QObject *client);
    bool contains(const QObject *client) const;

    bool isRunning() const { return m_timer.isActive(); }
    int clientCount() const { return int(m_clients.size()); }
    // How many frames were delivered since the program started.
    qint64 frameCount() const { return m_frames; }
    // Delivers one frame to every client now (the timer calls this).
    void deliverFrame();

private:
    FrameClock();
    void updateTimer();

    struct Client {
        QPointer<QObject> object;
        const QObject *key;
        std::function<void()> onFrame;
    };
    std::vector<Client> m_clients;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    std::function<double()> m_source;
    qint64 m_frames = 0;
};

} // namespace lindric
