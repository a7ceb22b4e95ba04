#include "App/Model/Sessions/IdeaSession.h"

#include "Workspace/FolderWatcher.h"

namespace lindric {

namespace {
IdeaSession::Durations s_durations;
} // namespace

IdeaSession::Durations IdeaSession::durations() { return s_durations; }
void IdeaSession::setDurations(const Durations &durations) { s_durations = durations; }

QString IdeaSession::remoteControlCommand() { return QStringLiteral("/remote-control\r"); }

IdeaSession::IdeaSession(const Idea &idea, QObject *parent)
    : QObject(parent)
    , m_ideaID(idea.id)
    , m_statusSince(QDateTime::currentDateTimeUtc())
    , m_terminal(std::make_unique<AgentTerminal>(TerminalEngines::current()))
{
    m_sessionID = idea.sessionID;
    if (idea.result)
        m_result = ResultTarget::from(*idea.result);
    m_locksResult = idea.locksResult.value_or(false);
}

IdeaSession::~IdeaSession() = default;

void IdeaSession::setRevision(int revision) { m_revision = revision; }
void IdeaSession::setLocksResult(bool locks) { m_locksResult = locks; }
void IdeaSession::setSessionID(const std::optional<QString> &sessionID) { m_sessionID = sessionID; }
void IdeaSession::setPreparing(bool preparing) { m_isPreparing = preparing; }
void IdeaSession::prepare(bool) {}
void IdeaSession::start(const LaunchPlan &, const QString &, AgentKind, bool, bool) {}
void IdeaSession::restart(std::function<void()> continuation) { m_afterStop = std::move(continuation); }
void IdeaSession::cancelWork() { ++m_run; }
bool IdeaSession::isBetweenTurns() const { return false; }
void IdeaSession::set(IdeaStatus status, const std::optional<QString> &detail)
{
    m_status = status;
    m_detail = detail;
}
void IdeaSession::handle(const HookEvent::Kind &) {}
void IdeaSession::show(const ResultTarget &, Offer) {}
QCoro::Task<> IdeaSession::findServer() { co_return; }
void IdeaSession::remoteControlChanged(bool) {}
QCoro::Task<IdeaSession::Typed> IdeaSession::typeRemoteControl(bool) { co_return Typed::skipped; }

QString IdeaSession::notStartedText(AgentKind) { return {}; }
QString IdeaSession::askingText(AgentKind) { return {}; }
QString IdeaSession::exitCodeText(int32_t) { return {}; }
QString IdeaSession::closedText() { return {}; }
QString IdeaSession::makingCopyText() { return {}; }
QString IdeaSession::startingText() { return {}; }

void IdeaSession::setRunning(bool running) { m_isRunning = running; }
void IdeaSession::setRunningRemoteControl(const std::optional<bool> &state) { m_runningRemoteControl = state; }
void IdeaSession::setResult(const std::optional<ResultTarget> &result) { m_result = result; }
void IdeaSession::installTerminalCallbacks() {}
void IdeaSession::setDetail(const std::optional<QString> &detail) { m_detail = detail; }
bool IdeaSession::openLink(const QUrl &) { return false; }
void IdeaSession::exited(std::optional<int32_t>, const std::optional<QString> &) {}
void IdeaSession::checkStartupNow() {}
void IdeaSession::quietTimerFired() {}
void IdeaSession::waitForQuiet() {}
void IdeaSession::watch(const QString &, bool) {}
void IdeaSession::watchFiles(const QString &) {}
void IdeaSession::filesChanged() {}
void IdeaSession::settle(const ResultTarget &) {}
QCoro::Task<> IdeaSession::pollServer() { co_return; }

} // namespace lindric
