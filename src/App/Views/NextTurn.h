#pragma once
// Runs a view's refresh once on the next event-loop turn, however many model
// signals ask for it in between. Main thread; owned by value by the view it
// refreshes, which is also the timer's context (so nothing runs after it dies).

#include <QObject>
#include <QTimer>

#include <functional>

namespace lindric {

class NextTurn {
public:
    NextTurn(QObject *context, std::function<void()> run) : m_context(context), m_run(std::move(run)) {}

    void request()
    {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, m_context, [this] {
            m_pending = false;
            m_run();
        });
    }

private:
    QObject *m_context;
    std::function<void()> m_run;
    bool m_pending = false;
};

} // namespace lindric
