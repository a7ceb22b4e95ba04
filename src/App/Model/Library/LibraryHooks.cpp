// Hook events from the inbox, and what a session's status change sets off.

#include "App/Model/Library/Library.h"

#include "App/Model/Library/FollowedFolder.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "Platform/DockBadge/DockAttention.h"
#include "Platform/DockBadge/DockBadge.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>

#include <chrono>

namespace lindric {

namespace {
// The longest the main thread applies events without a break.
constexpr std::chrono::milliseconds turnBudget{5};
} // namespace

void Library::listenToHooks()
{
    m_hooksTask.emplace(followInbox());
}

QCoro::Task<> Library::followInbox()
{
    QPointer<Library> self(this);
    FollowedFolder inbox(m_paths.inbox(), this);
    while (true) {
        QCoro::Task<std::optional<QStringList>> next = inbox.next();
        const std::optional<QStringList> batch = co_await next;
        if (!self || !batch)
            co_return;
        // One event's effects, status handling included, are complete
        // before the following file is read. A long burst lets the rest of
        // the main thread run between events now and then.
        QElapsedTimer turn;
        turn.start();
        for (const QString &file : *batch) {
            self->takeHookEvent(file);
            if (turn.elapsed() >= turnBudget.count()) {
                QCoro::Task<> yield = QCoro::sleepFor(std::chrono::milliseconds(0));
                co_await yield;
                if (!self)
                    co_return;
                turn.restart();
            }
        }
    }
}

void Library::takeHookEvent(const QString &file)
{
    const std::optional<HookEvent> event = HookEvent::take(file);
    if (!event)
        return;
    const QUuid id = event->ideaID;
    if (IdeaSession *session = m_sessions.value(id))
        session->handle(event->kind);
    // Only absolute paths name a transcript; anything else would never be read.
    if (event->transcriptPath && QDir::isAbsolutePath(*event->transcriptPath))
        watchTranscript(*event->transcriptPath, id);
    if (event->sessionID) {
        if (IdeaSession *session = m_sessions.value(id); session && session->sessionID() != event->sessionID) {
            session->setSessionID(event->sessionID);
            if (session->onSave)
                session->onSave();
        }
    }
    if (event->prompt)
        nameBlankSession(id, *event->prompt);
}

void Library::statusChanged(IdeaSession *session)
{
    int waiting = 0;
    for (const IdeaSession *each : std::as_const(m_sessions))
        waiting += each->status() == IdeaStatus::needsYou;
    DockBadge::setCount(waiting);
    if (session->status() == IdeaStatus::needsYou && !DockAttention::isApplicationActive())
        DockAttention::request();
    switchIfWaiting(session->ideaID());
}

} // namespace lindric
