// Switching Claude remote control on and off: a change of wish waits for the
// agent's next pause, then is typed into the agent and confirmed in its
// transcript, or, with no transcript known, applied by restarting the agent.

#include "App/Model/Library/Library.h"

#include "AgentKit/Claude/ClaudeTranscript.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "Platform/Defaults/Defaults.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace lindric {

namespace {

QString failureText(bool wanted, const QString &title)
{
    return wanted ? Library::tr("Remote Control didn't turn on in “%1”. Type /remote-control there to turn it on.")
                        .arg(title)
                  : Library::tr("Remote Control didn't turn off in “%1”. Type /remote-control there to turn it off.")
                        .arg(title);
}

} // namespace

bool Library::wantsRemoteControl(const Idea &idea) const
{
    return idea.remoteControl.value_or(Defaults::standard().boolean(SettingsKey::remoteControl));
}

void Library::stopWaitingForRemoteControl(const QUuid &id)
{
    QSet<QUuid> waiting = m_remoteControlWaiting;
    waiting.remove(id);
    setRemoteControlWaiting(std::move(waiting));
}

void Library::toggleRemoteControl(const Idea &idea)
{
    const bool wanted = wantsRemoteControl(idea);
    updateIdea(idea.id, [wanted](Idea &stored) { stored.remoteControl = !wanted; });
    const IdeaSession *session = m_sessions.value(idea.id);
    if (!session || !session->runningRemoteControl())
        return; // the new wish applies at the next launch
    if (wanted != *session->runningRemoteControl()) {
        // Back to what runs: a waiting switch is no longer needed. One under
        // way re-examines the wish when it ends.
        stopWaitingForRemoteControl(idea.id);
        return;
    }
    QSet<QUuid> waiting = m_remoteControlWaiting;
    waiting.insert(idea.id);
    setRemoteControlWaiting(std::move(waiting));
    switchIfWaiting(idea.id);
}

void Library::switchIfWaiting(const QUuid &id)
{
    if (!m_remoteControlWaiting.contains(id) || m_switchingRemoteControl.contains(id))
        return;
    IdeaSession *session = m_sessions.value(id);
    if (!session || !session->isBetweenTurns())
        return;
    if (const auto transcript = m_transcripts.constFind(id); transcript != m_transcripts.cend()) {
        // Registered before the switch runs, so that no second one starts.
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        m_switchingRemoteControl.insert(id, promise->future());
        runSwitch(id, session, transcript->file, promise);
        return;
    }
    if (!session->sessionID()) {
        // Restarting an idea with a task before its conversation exists would
        // give the agent the task again: wait for a transcript instead.
        const std::optional<Idea> stored = storedIdea(id);
        if (!stored || !stored->task.isEmpty())
            return;
    }
    stopWaitingForRemoteControl(id);
    QPointer<Library> self(this);
    session->restart([self, id] {
        if (self)
            self->launch(id, true);
    });
}

QCoro::Task<> Library::runSwitch(QUuid id, QPointer<IdeaSession> session, QString transcript,
                                 std::shared_ptr<QPromise<bool>> promise)
{
    QPointer<Library> self(this);
    QCoro::Task<bool> switching = switchInPlace(id, session.data(), transcript);
    const bool confirmed = co_await switching;
    promise->addResult(confirmed);
    promise->finish();
    if (!self)
        co_return;
    self->m_switchingRemoteControl.remove(id);
    // The wish may have moved while the switch ran.
    IdeaSession *current = self->m_sessions.value(id);
    if (current && current == session.data() && current->runningRemoteControl()) {
        if (const std::optional<Idea> stored = self->storedIdea(id);
            stored && self->wantsRemoteControl(*stored) != *current->runningRemoteControl()) {
            QSet<QUuid> waiting = self->m_remoteControlWaiting;
            waiting.insert(id);
            self->setRemoteControlWaiting(std::move(waiting));
        }
    }
    self->switchIfWaiting(id);
}

QCoro::Task<bool> Library::switchInPlace(QUuid id, IdeaSession *target, QString transcript)
{
    QPointer<Library> self(this);
    QPointer<IdeaSession> session(target);
    const auto isStillThisSession = [&] { return self && session && self->m_sessions.value(id) == session.data(); };

    QCoro::Task<> settle = QCoro::sleepFor(m_options.remoteControlTypingDelay);
    co_await settle;
    if (!isStillThisSession() || !session->runningRemoteControl())
        co_return false;
    const std::optional<Idea> stored = self->storedIdea(id);
    if (!stored)
        co_return false;
    const bool running = *session->runningRemoteControl();
    const bool wanted = self->wantsRemoteControl(*stored);
    if (wanted == running) {
        self->stopWaitingForRemoteControl(id);
        co_return true;
    }

    // Records written from here on answer the command.
    QFuture<qint64> marking = QtConcurrent::run([transcript] { return ClaudeTranscript::end(transcript); });
    const qint64 mark = co_await marking;
    if (!isStillThisSession())
        co_return false;

    QCoro::Task<IdeaSession::Typed> typing = session->typeRemoteControl(
        wanted, self->m_options.remoteControlKeyDelay, self->m_options.remoteControlKeyGap);
    const IdeaSession::Typed typed = co_await typing;
    if (!self)
        co_return false;
    switch (typed) {
    case IdeaSession::Typed::skipped:
        co_return false; // still waiting for a pause
    case IdeaSession::Typed::partly:
        // The user took over half-way: the wish goes back to what runs.
        self->stopWaitingForRemoteControl(id);
        self->updateIdea(id, [running](Idea &idea) { idea.remoteControl = running; });
        co_return false;
    case IdeaSession::Typed::typed:
        self->stopWaitingForRemoteControl(id);
        break;
    }

    std::optional<bool> lastSeen;
    for (int check = 0; check < self->m_options.remoteControlChecks; ++check) {
        QCoro::Task<> interval = QCoro::sleepFor(self->m_options.remoteControlCheckInterval);
        co_await interval;
        if (!isStillThisSession() || !session->isRunning())
            co_return false;
        QFuture<ClaudeTranscript::RemoteControlRead> reading =
            QtConcurrent::run([transcript, mark] { return ClaudeTranscript::remoteControl(transcript, mark); });
        const ClaudeTranscript::RemoteControlRead read = co_await reading;
        if (!isStillThisSession())
            co_return false;
        const std::optional<bool> state = read.isOn ? read.isOn : lastSeen;
        if (state == wanted) {
            session->remoteControlChanged(wanted);
            co_return true;
        }
        lastSeen = state;
    }
    if (lastSeen)
        session->remoteControlChanged(*lastSeen);
    // Unless the setting the idea follows changed meanwhile, the wish goes
    // back to what the agent shows.
    if (self->wantsRemoteControl(*stored) == wanted) {
        const bool shown = lastSeen.value_or(running);
        self->updateIdea(id, [shown](Idea &idea) { idea.remoteControl = shown; });
    }
    self->setNotice(Notice::make(failureText(wanted, stored->title)));
    co_return false;
}

void Library::followRemoteControl(bool state, const QUuid &id)
{
    if (m_switchingRemoteControl.contains(id))
        return; // the switch under way checks for itself
    IdeaSession *session = m_sessions.value(id);
    const std::optional<Idea> stored = storedIdea(id);
    if (!session || !stored)
        return;
    session->remoteControlChanged(state);
    const bool wanted = wantsRemoteControl(*stored);
    if (m_remoteControlWaiting.contains(id)) {
        if (wanted == state)
            stopWaitingForRemoteControl(id); // the agent got there by itself
        return;
    }
    // A change made inside the agent becomes the idea's wish.
    if (state != wanted)
        updateIdea(id, [state](Idea &idea) { idea.remoteControl = state; });
}

} // namespace lindric
