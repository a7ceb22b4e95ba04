#include "App/Model/Library/Library.h"

#include <QTimer>

namespace lindric {

Library::Library(AppPaths paths, QObject *parent) : Library(std::move(paths), Options{}, parent) {}

Library::Library(AppPaths paths, Options options, QObject *parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_options(std::move(options))
    , m_saveTimer(new QTimer(this))
    , m_conversationIndex(m_options.claudeHome)
{
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setTimerType(Qt::PreciseTimer);
}

Library::~Library() = default;

void Library::scheduleSave() {}

bool Library::isSavePending() const
{
    return m_saveTimer->isActive();
}

LibraryFile Library::libraryFile() const
{
    return LibraryFile::make(m_projects, m_closedIdeas);
}

void Library::load() {}

void Library::clearInbox() {}

void Library::save() {}

void Library::flushPendingSave() {}

Idea Library::current(const Idea &idea) const
{
    return idea;
}

QDateTime Library::now() const
{
    return m_options.now ? m_options.now() : QDateTime::currentDateTimeUtc();
}

QCoro::Task<> Library::pruneCopies()
{
    co_return;
}

// ---------------------------------------------------------------- observed fields

void Library::setDraft(std::optional<SessionDraft> draft)
{
    if (m_draft == draft)
        return;
    m_draft = std::move(draft);
    emit draftChanged();
}

void Library::setShowingGoTo(bool showing)
{
    if (m_isShowingGoTo == showing)
        return;
    m_isShowingGoTo = showing;
    emit isShowingGoToChanged();
}

void Library::setFolderOpener(FolderOpener *opener)
{
    m_folderOpener = opener;
    emit folderOpenerChanged();
}

void Library::setShowingResult(bool showing)
{
    if (m_isShowingResult == showing)
        return;
    m_isShowingResult = showing;
    emit isShowingResultChanged();
}

void Library::setNotice(std::optional<Notice> notice)
{
    m_notice = std::move(notice);
    emit noticeChanged();
}

void Library::setProjects(std::vector<Project> projects)
{
    if (m_projects == projects)
        return;
    m_projects = std::move(projects);
    emit projectsChanged();
}

void Library::setClosedIdeas(std::vector<ClosedIdea> closed)
{
    if (m_closedIdeas == closed)
        return;
    m_closedIdeas = std::move(closed);
    emit closedIdeasChanged();
}

void Library::changeProjects(const std::function<void(std::vector<Project> &)> &change)
{
    change(m_projects);
    emit projectsChanged();
}

void Library::setAgents(QList<AgentInstall> agents)
{
    if (m_agents == agents)
        return;
    m_agents = std::move(agents);
    emit agentsChanged();
}

void Library::setHasDetectedAgents(bool detected)
{
    if (m_hasDetectedAgents == detected)
        return;
    m_hasDetectedAgents = detected;
    emit hasDetectedAgentsChanged();
}

void Library::setAwaitingTrust(std::vector<TrustWait> waits)
{
    m_awaitingTrust = std::move(waits);
    emit awaitingTrustChanged();
}

void Library::setRemoteControlWaiting(QSet<QUuid> waiting)
{
    if (m_remoteControlWaiting == waiting)
        return;
    m_remoteControlWaiting = std::move(waiting);
    emit remoteControlWaitingChanged();
}

void Library::addSession(IdeaSession *) {}

void Library::dropSession(const QUuid &) {}

IdeaSession *Library::makeSession(const Idea &)
{
    return nullptr;
}

void Library::forget(const std::vector<ClosedIdea> &) {}

} // namespace lindric
