#pragma once

// The one clock that paces every terminal view: one tick per display frame,
// and only while some view has a frame waiting. A view asks for the next tick
// when its session published a frame; on the tick, every view that asked is
// called once, so nine streaming terminals are taken and drawn together in one
// window repaint a frame instead of each on a timer of its own.
//
// Main thread. A process-wide object. Ticks come from a precise timer of its
// own unless the application hands it another source (setTickSource): then
// terminals and the application's own animations share that clock's frames.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

namespace lindric {

class FramePacer : public QObject {
    Q_OBJECT
public:
    static FramePacer &shared();

    // Calls onTick on the next tick (once; ask again for the one after). A
    // client that asks again before the tick is called once; a destroyed
    // client is forgotten.
    void request(QObject *client, std::function<void()> onTick);
    void cancel(QObject *client);
    bool isWaiting(const QObject *client) const;
    int waitingCount() const { return int(m_waiting.size()); }

    // Where ticks come from. The source is told to run (true) while clients
    // wait and to stop (false) when none do, and calls tick() once per frame.
    // Without a source, the pacer's own 16 ms timer runs.
    using TickSource = std::function<void(bool run)>;
    void setTickSource(TickSource source);

    // Delivers one tick to every waiting client now (the source calls this).
    void tick();
    qint64 tickCount() const { return m_ticks; }

private:
    FramePacer();
    void setRunning(bool run);

    struct Client {
        QPointer<QObject> object;
        const QObject *key;
        std::function<void()> onTick;
    };
    std::vector<Client> m_waiting;
    TickSource m_source;
    QTimer m_timer;
    bool m_running = false;
    qint64 m_ticks = 0;
};

} // namespace lindric
