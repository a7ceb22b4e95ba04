/*
 * Runs an agent in a terminal for one idea and turns what it observes into a status, a detail text
 * and a result to preview. start() launches the terminal and arms the timers and the folder watch;
 * hook events, terminal callbacks and timers then feed set() for the status and show() for the
 * result, and exited() ends the run. A run counter, raised by cancelWork(), lets a suspended
 * server poll notice that its run is over. A restart stops the terminal first and continues from
 * its exit.
 */
#include "App/Model/Sessions/IdeaSession.h"

#include "ResultKit/Ports/ListeningPorts.h"
#include "Workspace/Copies.h"
#include "Workspace/FolderWatcher.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFuture>
#include <QPointer>

#include <utility>

namespace lindric {

namespace {

// Shared by all sessions and read whenever a timer is started, so a change takes effect at the
// next start and leaves running timers alone.
IdeaSession::Durations s_durations;

// Joins several lambdas into one callable for std::visit, which picks the overload by the event's
// type; an event type without a lambda fails to compile.
template <class... Cases> struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases> Overloaded(Cases...) -> Overloaded<Cases...>;

// The root folder and the folders above the home folder hold far too much to
// watch, like the home folder itself, also when reached through a link.
bool isWatchable(const QString &folder)
{
    // Both paths are resolved before comparing, or a link to the home folder would pass as an
    // ordinary folder.
    const QString resolved = Copies::canonical(folder);
    if (resolved == QLatin1String("/"))
        return false;
    const QString home = Copies::canonical(QDir::homePath());
    // With the home folder /home/ann, "/home" is refused because "/home/" begins the home path,
    // while "/home/an" passes because "/home/an/" does not. The appended slash makes that
    // difference. The root would become "//" and match nothing, hence its own test above.
    return resolved != home && !home.startsWith(resolved + QLatin1Char('/'));
}

} // namespace

IdeaSession::Durations IdeaSession::durations() { return s_durations; }
void IdeaSession::setDurations(const Durations &durations) { s_durations = durations; }

// The carriage return acts as the Enter key, so typing this text also submits it.
QString IdeaSession::remoteControlCommand() { return QStringLiteral("/remote-control\r"); }

IdeaSession::IdeaSession(const Idea &idea, QObject *parent)
    : QObject(parent)
    , m_ideaID(idea.id)
    , m_statusSince(QDateTime::currentDateTimeUtc())
    , m_engine(TerminalEngines::current())
{
    // The saved values go straight into the fields, since the setters would emit signals and a
    // restored result must not raise the revision or trigger a save.
    m_sessionID = idea.sessionID;
    if (idea.result)
        m_result = ResultTarget::from(*idea.result);
    m_locksResult = idea.locksResult.value_or(false);

    // None of the timers repeats by itself: the poll is started again by pollServer(), and the
    // quiet and settle timers by each new output or file.
    for (QTimer *timer : {&m_startupCheck, &m_quietTimer, &m_serverPoll, &m_settleTimer})
        timer->setSingleShot(true);
    connect(&m_startupCheck, &QTimer::timeout, this, &IdeaSession::checkStartupNow);
    connect(&m_quietTimer, &QTimer::timeout, this, &IdeaSession::quietTimerFired);
    connect(&m_serverPoll, &QTimer::timeout, this, [this] { pollServer(); });
    connect(&m_settleTimer, &QTimer::timeout, this, [this] {
        // The pending file is emptied before it is shown, so one settled change is offered once.
        if (auto target = std::exchange(m_pendingFile, std::nullopt))
            show(*target, Offer::automatic);
    });
}

AgentTerminal &IdeaSession::terminal() const
{
    // Made at the first start or show: a session that is never shown or
    // started costs no emulator.
    if (!m_terminal) {
        // The terminal must be stored before the callbacks are installed, because installing them
        // dereferences m_terminal.
        m_terminal = std::make_unique<AgentTerminal>(m_engine);
        const_cast<IdeaSession *>(this)->installTerminalCallbacks();
    }
    return *m_terminal;
}

IdeaSession::~IdeaSession() = default;

// ------------------------------------------------------------ observed fields

void IdeaSession::setRevision(int revision)
{
    // An unchanged value emits nothing. Otherwise the field is written before the signal, so a
    // slot reading it back sees the new value; the setters below follow the same pattern.
    if (revision == m_revision)
        return;
    m_revision = revision;
    emit revisionChanged();
}

void IdeaSession::setLocksResult(bool locks)
{
    if (locks != m_locksResult) {
        m_locksResult = locks;
        emit locksResultChanged();
    }
    // The lock is saved with the idea whether or not it changed.
    if (onSave)
        onSave();
}

void IdeaSession::setSessionID(const std::optional<QString> &sessionID)
{
    if (sessionID == m_sessionID)
        return;
    m_sessionID = sessionID;
    emit sessionIDChanged();
}

void IdeaSession::setPreparing(bool preparing)
{
    if (preparing == m_isPreparing)
        return;
    m_isPreparing = preparing;
    emit isPreparingChanged();
}

void IdeaSession::setRunning(bool running)
{
    if (running == m_isRunning)
        return;
    m_isRunning = running;
    emit isRunningChanged();
}

void IdeaSession::setRunningRemoteControl(const std::optional<bool> &state)
{
    if (state == m_runningRemoteControl)
        return;
    m_runningRemoteControl = state;
    emit runningRemoteControlChanged();
}

void IdeaSession::setResult(const std::optional<ResultTarget> &result)
{
    if (result == m_result)
        return;
    m_result = result;
    emit resultChanged();
}

void IdeaSession::setDetail(const std::optional<QString> &detail)
{
    if (detail == m_detail)
        return;
    m_detail = detail;
    emit detailChanged();
}

// ----------------------------------------------------------------- operations

void IdeaSession::prepare(bool copying)
{
    // Stays on until start() clears it.
    setPreparing(true);
    set(IdeaStatus::working, copying ? makingCopyText() : startingText());
}

void IdeaSession::start(const LaunchPlan &plan, const QString &folder, AgentKind agent, bool remoteControl,
                        bool watchesFolder)
{
    setPreparing(false);
    // Ends the timers and the folder watch of an earlier run before this one arms its own.
    cancelWork();
    // No value means that remote control doesn't apply, which is so for every agent but Claude and
    // whenever nothing runs.
    setRunningRemoteControl(agent == AgentKind::claude ? std::optional<bool>(remoteControl) : std::nullopt);
    m_agent = agent;
    // Both flags are cleared before the terminal starts, so that output arriving from the new run
    // is not forgotten; checkStartupNow() relies on them.
    m_hasOutput = false;
    m_hasHeardFromAgent = false;
    terminal().start(plan);
    setRunning(true);
    m_hasRun = true;

    const bool watches = watchesFolder && isWatchable(folder);
    // A static site in the folder is offered at once, but only when there is no result yet, so a
    // saved one survives the start.
    if (watches && !m_result) {
        if (const auto site = ResultTarget::staticSite(folder))
            show(*site, Offer::automatic);
    }
    if (plan.startsTask) {
        set(IdeaStatus::working, std::nullopt);
        // Only a Claude run that begins with a task is expected to report through a hook; without
        // this, silence after some output is not taken for a question.
        m_expectsHook = agent == AgentKind::claude;
    } else {
        set(m_statusAcrossRestart.value_or(IdeaStatus::idle), std::nullopt);
        // Without a task the session takes up the status it had before a restart: one that was
        // done stays done, and a first start is idle.
        m_expectsHook = false;
    }
    m_statusAcrossRestart.reset();
    watch(folder, watches);
    m_startupCheck.start(s_durations.startupCheck);
}

void IdeaSession::restart(std::function<void()> continuation)
{
    // The continuation and the status are stored before the stop, because exited() tells a restart
    // from an ordinary end by m_afterStop, and the stop leads there.
    m_afterStop = std::move(continuation);
    m_statusAcrossRestart = m_status;
    if (m_terminal)
        m_terminal->stop();
}

void IdeaSession::cancelWork()
{
    // A pollServer() still waiting for its search compares this number when it resumes and gives
    // up if it has changed.
    ++m_run;
    m_startupCheck.stop();
    m_quietTimer.stop();
    m_serverPoll.stop();
    m_settleTimer.stop();
    m_pendingFile.reset();
    m_folderChanges.reset(); // stops watching
}

bool IdeaSession::isBetweenTurns() const
{
    // A restart under way or text the user has typed but not sent also rules out typing into the
    // terminal, whatever the status.
    if (!m_isRunning || m_afterStop || m_terminal->hasUnsentInput)
        return false;
    switch (m_status) {
    case IdeaStatus::done:
    case IdeaStatus::idle:
        return true;
    case IdeaStatus::needsYou:
        // Needing the user counts as between turns only for a reminder at the prompt; for any
        // other question, typed text would land in the answer.
        return m_isAtPromptReminder;
    case IdeaStatus::working:
    case IdeaStatus::failed:
        return false;
    }
    return false;
}

void IdeaSession::set(IdeaStatus status, const std::optional<QString> &detail)
{
    // Cleared on every call, even for an unchanged status, so the reminder holds only until the
    // next report.
    m_isAtPromptReminder = false;
    // A repeated status changes only the detail: statusSince keeps the time the status began, and
    // onStatusChange is not called.
    if (status == m_status) {
        setDetail(detail);
        return;
    }
    m_status = status;
    emit statusChanged();
    setDetail(detail);
    m_statusSince = QDateTime::currentDateTimeUtc();
    emit statusSinceChanged();
    // Comes last, when status, detail and time all agree. A slot on statusChanged runs earlier and
    // still sees the old detail and time.
    if (onStatusChange)
        onStatusChange();
}

void IdeaSession::handle(const HookEvent::Kind &kind)
{
    std::visit(Overloaded{
                   [this](const HookEvent::NeedsYou &needs) {
                       m_hasHeardFromAgent = true;
                       set(IdeaStatus::needsYou, needs.message);
                       // After the status change has been handled, so that its
                       // handling sees no reminder yet.
                       m_isAtPromptReminder = needs.atPrompt;
                   },
                   [this](const HookEvent::Session &session) {
                       // A repeated id causes no save.
                       if (m_sessionID == session.id)
                           return;
                       setSessionID(session.id);
                       if (onSave)
                           onSave();
                   },
                   [this](const HookEvent::Show &show) {
                       m_hasHeardFromAgent = true;
                       // A target that can't be read leaves the result alone, yet the event still
                       // counts as a sign of life. An explicit offer may replace a local server
                       // but not a locked result.
                       if (const auto target = ResultTarget::from(show.target))
                           this->show(*target, Offer::explicitly);
                   },
                   [this](const HookEvent::Working &) {
                       m_hasHeardFromAgent = true;
                       set(IdeaStatus::working, std::nullopt);
                   },
                   [this](const HookEvent::Done &) {
                       m_hasHeardFromAgent = true;
                       set(IdeaStatus::done, std::nullopt);
                       // One search, on the following turn so that the event's
                       // own handling finishes first; not part of the run's work.
                       QTimer::singleShot(0, this, [this] { findServer(); });
                   },
                   [](const HookEvent::Started &) {},
               },
               kind);
}

void IdeaSession::remoteControlChanged(bool isOn)
{
    // Without a value no Claude run is active, so a late report must not bring the state back.
    if (!m_runningRemoteControl)
        return;
    setRunningRemoteControl(isOn);
}

QCoro::Task<IdeaSession::Typed> IdeaSession::typeRemoteControl(bool on, std::chrono::milliseconds menuPause,
                                                               std::chrono::milliseconds keyPause)
{
    // The session can be destroyed during either pause; after each one this pointer is tested
    // before any member is touched.
    QPointer<IdeaSession> self(this);
    if (!isBetweenTurns())
        co_return Typed::skipped;
    m_terminal->type(remoteControlCommand());
    // Switching on needs only the command. Switching off goes on with the down and return keys,
    // each after a pause.
    if (on)
        co_return Typed::typed;

    QCoro::Task<> menuWait = QCoro::sleepFor(menuPause);
    co_await menuWait;
    // The state is checked again because a turn may have begun or the user may have typed
    // meanwhile. The command is already out by then, so the answer is "partly" and no further key
    // is sent.
    if (!self || !self->isBetweenTurns())
        co_return Typed::partly;
    self->m_terminal->press(AgentTerminal::Key::down);

    QCoro::Task<> keyWait = QCoro::sleepFor(keyPause);
    co_await keyWait;
    if (!self || !self->isBetweenTurns())
        co_return Typed::partly;
    self->m_terminal->press(AgentTerminal::Key::returnKey);
    co_return Typed::typed;
}

// ------------------------------------------------------------------ the terminal

void IdeaSession::installTerminalCallbacks()
{
    // Installed once for the session's life and dispatched on the agent of the
    // current run: a continuation that starts the agent again runs inside the
    // terminal's own onExit, which must not be replaced while it runs.
    AgentTerminal &t = *m_terminal;
    QPointer<IdeaSession> self(this);
    t.onSubmit = [self] {
        if (!self)
            return;
        // Claude's status is left to its hook events, so a submit is only passed on. The others
        // become working right here, and for DeepSeek the quiet timer later ends the turn.
        switch (self->m_agent) {
        case AgentKind::claude:
            if (self->onClaudeSubmit)
                self->onClaudeSubmit();
            break;
        case AgentKind::codex:
            self->set(IdeaStatus::working, std::nullopt);
            break;
        case AgentKind::deepseek:
            self->set(IdeaStatus::working, std::nullopt);
            self->waitForQuiet();
            break;
        }
    };
    t.onClear = [self] {
        if (self && self->onClear)
            self->onClear();
    };
    t.setOnOutput([self] {
        if (!self)
            return;
        self->m_hasOutput = true;
        self->m_lastOutputAt = QDateTime::currentDateTimeUtc();
        // Each piece of output starts the quiet period over, so the turn counts as done only after
        // a full period without any.
        if (self->m_agent == AgentKind::deepseek)
            self->waitForQuiet();
    });
    t.onOpenLink = [self](const QUrl &url) { return self && self->openLink(url); };
    t.onExit = [self](std::optional<int32_t> code) {
        if (self)
            self->exited(code, std::nullopt);
    };
    t.onFailure = [self](const QString &message) {
        if (self)
            self->exited(std::nullopt, message);
    };
}

bool IdeaSession::openLink(const QUrl &url)
{
    const auto target = ResultTarget::from(url.toString());
    // False leaves the link to the terminal; only addresses of local servers are taken.
    if (!target || !target->isLocalServer())
        return false;
    // Consumed even when the lock keeps the old result: a local page opens
    // beside the terminal, never in a browser.
    show(*target, Offer::explicitly);
    return true;
}

void IdeaSession::exited(std::optional<int32_t> code, const std::optional<QString> &failure)
{
    // The old run is fully wound down before the continuation is called, since that may call
    // start(), whose new state and timers would otherwise be undone here.
    setRunning(false);
    setRunningRemoteControl(std::nullopt);
    cancelWork();
    if (m_afterStop) {
        // Emptied before the call, so that an exit of the newly started agent is treated as an
        // ordinary end and not as another restart.
        std::function<void()> continuation = std::exchange(m_afterStop, nullptr);
        // An exit code is ignored during a restart, as the stop was asked for; only a failure ends
        // the restart, and the status kept for it is dropped.
        if (failure) {
            m_statusAcrossRestart.reset();
            set(IdeaStatus::failed, failure);
        } else {
            continuation(); // may start the agent again; the session may be gone afterwards
        }
        return;
    }
    if (failure)
        set(IdeaStatus::failed, failure);
    else if (code && *code != 0)
        set(IdeaStatus::failed, exitCodeText(*code));
    else
        set(IdeaStatus::idle, closedText());
}

void IdeaSession::checkStartupNow()
{
    // Any hook event that counts as a sign of life, or a status other than working, settles the
    // matter. Otherwise no output means the agent hasn't started, and output without an expected
    // hook means it is asking something.
    if (m_status != IdeaStatus::working || m_hasHeardFromAgent)
        return;
    if (!m_hasOutput)
        set(IdeaStatus::needsYou, notStartedText(m_agent));
    else if (m_expectsHook)
        set(IdeaStatus::needsYou, askingText(m_agent));
}

void IdeaSession::waitForQuiet()
{
    m_quietTimer.start(s_durations.quiet);
}

void IdeaSession::quietTimerFired()
{
    // A status set in the meantime, such as failed or needing the user, is left as it is.
    if (m_status == IdeaStatus::working)
        set(IdeaStatus::done, std::nullopt);
}

// ------------------------------------------------------------- result discovery

void IdeaSession::show(const ResultTarget &target, Offer offer)
{
    // Tested before the lock, so that a locked file still reloads. The same server again changes
    // nothing, not even the revision.
    if (m_result && *m_result == target) {
        // The same file again: the preview reloads it, even when locked.
        if (target.url().isLocalFile())
            setRevision(m_revision + 1);
        return;
    }
    if (m_locksResult)
        return;
    // An automatic candidate never replaces a local server.
    if (offer == Offer::automatic && m_result && m_result->isLocalServer())
        return;
    // The result goes first, so that whoever reacts to the revision finds the new target.
    setResult(target);
    setRevision(m_revision + 1);
    if (onSave)
        onSave();
}

void IdeaSession::watch(const QString &folder, bool files)
{
    if (files)
        watchFiles(folder);
    // Servers are looked for even when the folder's files are not watched.
    m_serverPoll.start(s_durations.serverPoll);
}

QCoro::Task<> IdeaSession::pollServer()
{
    QPointer<IdeaSession> self(this);
    const quint64 run = m_run;
    // Outside a working turn the search is skipped, but the timer is still started again, so
    // polling resumes with the next turn.
    if (m_status == IdeaStatus::working) {
        QCoro::Task<> search = findServer();
        co_await search;
        if (!self || self->m_run != run)
            co_return; // the run ended while the tools ran
    }
    // Started only after the search has ended, so the polls of one run never overlap, however long
    // the tools take.
    self->m_serverPoll.start(s_durations.serverPoll);
}

QCoro::Task<> IdeaSession::findServer()
{
    QPointer<IdeaSession> self(this);
    // A local server already shown ends the search early, before any tool runs.
    if (m_result && m_result->isLocalServer())
        co_return;
    const std::optional<int32_t> pid = m_terminal ? m_terminal->processID() : std::nullopt;
    if (!pid)
        co_return;
    QFuture<QList<int>> search = ListeningPorts::under(*pid);
    const QList<int> ports = co_await search;
    if (!self || ports.isEmpty())
        co_return;
    // The session may have changed while the tools ran: show() judges what it finds now.
    self->show(ResultTarget::localPort(ports.first()), Offer::automatic);
}

void IdeaSession::watchFiles(const QString &folder)
{
    // Needed by filesChanged(), which judges each path against this folder.
    m_watchedFolder = folder;
    // Results never come from hidden or dependency folders: they get no watch,
    // so a large node_modules costs nothing.
    static const FolderSkip skip{true, [] {
                                     QStringList names;
                                     for (const QString &name : ResultTarget::ignoredFolderNames())
                                         names << name;
                                     return names;
                                 }()};
    m_folderChanges = FolderWatcher::changes(folder, skip);
    connect(m_folderChanges.get(), &FolderChanges::available, this, &IdeaSession::filesChanged);
}

bool IdeaSession::watchesFiles() const
{
    return m_folderChanges && !m_folderChanges->isFinished();
}

void IdeaSession::filesChanged()
{
    // cancelWork() may have dropped the watch already.
    if (!m_folderChanges)
        return;
    for (const QStringList &batch : m_folderChanges->takeAll()) {
        // Only the batch's last candidate counts: look from its end.
        for (auto file = batch.crbegin(); file != batch.crend(); ++file) {
            // If a batch holds a, b and c and only a and b qualify, b is taken and a is never
            // looked at. A candidate from a later batch then replaces it in settle().
            if (const auto target = ResultTarget::changedFile(*file, m_watchedFolder)) {
                settle(*target);
                break;
            }
        }
    }
}

void IdeaSession::settle(const ResultTarget &target)
{
    // Only one file waits at a time, and each new one restarts the delay, so a burst of writes
    // leads to one offer, for the last file.
    m_pendingFile = target;
    m_settleTimer.start(s_durations.fileSettle);
}

// ---------------------------------------------------------------------- texts

QString IdeaSession::notStartedText(AgentKind agent)
{
    return tr("%1 hasn't started. If your system is asking for a password or permission, answer it.")
        .arg(displayName(agent));
}

QString IdeaSession::askingText(AgentKind agent)
{
    return tr("%1 is asking something in the agent panel.").arg(displayName(agent));
}

QString IdeaSession::exitCodeText(int32_t code)
{
    return tr("The agent stopped with exit code %1.").arg(code);
}

QString IdeaSession::closedText() { return tr("The agent closed."); }
QString IdeaSession::makingCopyText() { return tr("Making a copy…"); }
QString IdeaSession::startingText() { return tr("Starting…"); }

} // namespace lindric
