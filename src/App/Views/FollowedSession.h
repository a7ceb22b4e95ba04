#pragma once
// The one idea session a view follows: switching to another session (or to
// none) drops the view's connections to the old one, and each listed signal of
// the new one asks for the view's refresh on the next turn. Main thread; owned
// by value by the view, which is also the connections' context.

#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/NextTurn.h"

#include <QPointer>

#include <initializer_list>
#include <vector>

namespace lindric {

class FollowedSession {
public:
    using Signal = void (IdeaSession::*)();

    FollowedSession(QObject *view, NextTurn &next, std::initializer_list<Signal> watched)
        : m_view(view), m_next(next), m_signals(watched)
    {
    }

    IdeaSession *get() const { return m_session; }
    IdeaSession *operator->() const { return m_session; }
    operator IdeaSession *() const { return m_session; }

    void follow(IdeaSession *session)
    {
        if (m_session == session)
            return;
        if (m_session)
            QObject::disconnect(m_session, nullptr, m_view, nullptr);
        m_session = session;
        if (!session)
            return;
        for (Signal signal : m_signals)
            QObject::connect(session, signal, m_view, [this] { m_next.request(); });
    }

private:
    QObject *m_view;
    NextTurn &m_next;
    std::vector<Signal> m_signals;
    QPointer<IdeaSession> m_session;
};

} // namespace lindric
