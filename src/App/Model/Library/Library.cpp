/*
 * Loads the application's projects and closed ideas from disk, gives each stored idea a live
 * session and writes the whole state back after changes. Construction wires the save timer first,
 * then loads, and only then starts the listeners, agent detection and pruning, which need the
 * projects in place. A change asks scheduleSave() for a write; its timer ends in save(), which
 * folds live session state into copies of the lists. m_canSave, cleared when the file can't be
 * read, keeps that file from being overwritten. Setters store first and signal afterwards, so
 * slots read the new value.
 */
#include "App/Model/Library/Library.h"

#include "AgentKit/Helper/Helper.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "LindricCore/AppInfo.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Trash/FileError.h"
#include "Platform/Trash/FileOps.h"
#include "Workspace/Copies.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace lindric {

namespace {

// Serves the free functions here; inside Library's own methods the class's tr() is found first.
QString tr(const char *text)
{
    return QCoreApplication::translate("Library", text);
}

// Reads the whole library file without ever waiting: opened non-blocking, so
// a FIFO put in its place cannot hang the start, and anything but a regular
// file is refused.
std::expected<QByteArray, QString> readLibraryFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_CLOEXEC keeps the descriptor out of programs started while the file is open.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(FileError::fromErrno(path).description());
    // The type is read from the open descriptor, not the path, so the file checked is the file
    // read.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // The text is taken before close(), which may change errno.
        const QString error = FileError::fromErrno(path).description();
        ::close(fd);
        return std::unexpected(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(tr("“%1” isn't a regular file.").arg(path));
    }
    QFile file;
    // On success the QFile owns the descriptor and closes it; when open() fails it is still ours
    // to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::unexpected(file.errorString());
    }
    // readAll() returns what it got even when reading breaks off, so the error check keeps half a
    // library from being decoded.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(file.errorString());
    return bytes;
}

} // namespace

// ---------------------------------------------------------------- construction

Library::Library(AppPaths paths, QObject *parent) : Library(std::move(paths), Options{}, parent) {}

// Members are built in the order the class declares them, so m_options is ready when
// m_conversationIndex takes its folder from it.
Library::Library(AppPaths paths, Options options, QObject *parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_options(std::move(options))
    , m_saveTimer(new QTimer(this))
    , m_conversationIndex(m_options.claudeHome.isEmpty() ? QDir::homePath() + QStringLiteral("/.claude")
                                                         : m_options.claudeHome)
{
    m_saveTimer->setObjectName(QStringLiteral("saveTimer"));
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setTimerType(Qt::PreciseTimer);
    connect(m_saveTimer, &QTimer::timeout, this, &Library::save);
    // A change made just before quitting must still reach the disk: folders
    // may already have moved (a kept clone, a trashed copy, a new worktree).
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &Library::flushPendingSave);
    connect(&Defaults::standard(), &Defaults::changed, this, &Library::settingChanged);
    // Recorded before detection starts, so that a later answer has something to be compared with.
    m_announcedNewIdeaAgent = newIdeaAgent();

    load();
    // A helper that cannot be installed only means the agents cannot reach
    // the application; the library works on.
    (void)Helper::install(m_paths);
    // Must come before the listeners: a FollowedFolder begins by handing over the files it already
    // finds.
    clearInbox();
    listenToHooks();
    listenToRequests();
    // QCoro tasks start at once and run on after their handles are destroyed, so the constructor
    // waits for neither.
    auto detection = detectAgents();
    auto pruning = pruneCopies();
}

Library::~Library()
{
    // Sessions go while every field they may call back into still exists.
    const auto sessions = m_sessions;
    // Emptied before the sessions are deleted, so a callback during deletion finds none of them by
    // identifier.
    m_sessions.clear();
    qDeleteAll(sessions);
}

QDateTime Library::now() const
{
    return m_options.now ? m_options.now() : QDateTime::currentDateTimeUtc();
}

// Lets git forget worktrees whose folders are gone, one project after another,
// over the projects as they were when the library started.
QCoro::Task<> Library::pruneCopies()
{
    // The library may be destroyed during a wait, so self is checked before each project. The list
    // is the coroutine's own copy and outlives the library.
    QPointer<Library> self(this);
    const std::vector<Project> projects = m_projects;
    for (const Project &project : projects) {
        if (!self)
            co_return;
        auto pruned = Copies::prune(project);
        co_await pruned;
    }
}

// ---------------------------------------------------------------- loading

void Library::load()
{
    const QString file = m_paths.library();
    // No file means an empty library with saving still on, so the first save creates it.
    if (!FileOps::exists(file))
        return;

    auto fail = [this](const QString &error) {
        m_canSave = false;
        setNotice(Notice::make(tr("Couldn't read your library, so %1 won't change it. %2")
                                   .arg(AppInfo::appName(), error)));
    };
    const auto bytes = readLibraryFile(file);
    if (!bytes)
        return fail(bytes.error());
    auto decoded = LibraryFile::decode(*bytes);
    if (!decoded)
        return fail(decoded.error().description());

    // Set before forget() runs below, which looks up each dropped entry's project in m_projects.
    setProjects(std::move(decoded->projects));

    // Closed ideas are stored newest first: the first fifty young enough stay.
    const QDateTime cutoff = now().addSecs(-ClosedIdea::keptFor.count());
    std::vector<ClosedIdea> kept;
    for (const ClosedIdea &closed : decoded->closed)
        if (int(kept.size()) < ClosedIdea::limit && closed.closedAt >= cutoff)
            kept.push_back(closed);
    // Whatever was not kept is released: of 53 entries all young enough, the first fifty stay and
    // the last three land here. Entries are compared by identifier, so one that shares its
    // identifier with a kept entry is left alone.
    std::vector<ClosedIdea> dropped;
    for (const ClosedIdea &closed : decoded->closed)
        if (std::none_of(kept.begin(), kept.end(), [&](const ClosedIdea &k) { return k.id() == closed.id(); }))
            dropped.push_back(closed);
    setClosedIdeas(std::move(kept));
    forget(dropped);

    // When only the quick-sessions project exists, openProjects() is empty and the second branch
    // picks that project.
    const std::vector<Project> open = openProjects();
    if (!open.empty())
        setScope(Scope::project(open.front().id));
    else if (!m_projects.empty())
        setScope(Scope::project(m_projects.front().id));
    else
        setScope(std::nullopt);

    // These sessions are made without `copying`, so they stay idle. The check keeps an idea listed
    // twice from getting a second session, which would push the first out of the table.
    for (const Project &project : m_projects)
        for (const Idea &idea : project.ideas)
            if (!m_sessions.contains(idea.id))
                makeSession(idea);
}

// Hook events left over from an earlier run are never applied. Anything can
// sit in the inbox (other processes of the user write there): links are
// removed, never followed.
void Library::clearInbox()
{
    // Hidden and System bring in dot files, FIFOs, sockets and broken links. An entry that can't
    // be removed is passed over and doesn't stop the start.
    QDir inbox(m_paths.inbox());
    const QStringList entries =
        inbox.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : entries)
        (void)FileOps::removeTree(inbox.filePath(name));
}

// ---------------------------------------------------------------- saving

void Library::scheduleSave()
{
    if (!m_canSave)
        return;
    // Starting a running timer begins its wait again. With the default 300 ms, requests at 0, 100
    // and 250 ms give one write at 550 ms.
    m_saveTimer->start(m_options.saveDelay);
}

bool Library::isSavePending() const
{
    // The running timer is the only record of an unsaved change. It is single-shot and already
    // inactive when save() runs, so a failed write doesn't count as pending.
    return m_saveTimer->isActive();
}

void Library::flushPendingSave()
{
    if (!m_saveTimer->isActive())
        return;
    m_saveTimer->stop();
    if (m_canSave)
        save();
}

LibraryFile Library::libraryFile() const
{
    // Folding works on copies: the stored ideas keep their older values and no signal is sent.
    std::vector<Project> projects = m_projects;
    for (Project &project : projects)
        for (Idea &idea : project.ideas)
            foldSession(idea);
    std::vector<ClosedIdea> closed = m_closedIdeas;
    foldInFlight(projects, closed);
    return LibraryFile::make(std::move(projects), std::move(closed));
}

void Library::save()
{
    // Only scheduleSave() reaches here, and it refuses while saving is off;
    // checked again so that no path can overwrite a file that was not read.
    if (m_canSave) {
        // A failed write is not tried again by itself; the next requested save writes the whole
        // library anew.
        const auto written = libraryFile().write(m_paths.library());
        if (!written)
            setNotice(Notice::make(tr("Couldn't save your library. %1").arg(written.error().description())));
    }
    if (m_options.afterSave)
        m_options.afterSave();
}

Idea Library::current(const Idea &idea) const
{
    Idea folded = idea;
    foldSession(folded);
    return folded;
}

void Library::foldSession(Idea &idea) const
{
    const IdeaSession *session = m_sessions.value(idea.id);
    // Without a live session the stored values stand.
    if (!session)
        return;
    idea.sessionID = session->sessionID();
    // An empty live result replaces a stored one, so a cleared result doesn't come back from the
    // file.
    idea.result = session->result() ? std::optional(session->result()->storedValue()) : std::nullopt;
    // An unlocked result is stored as nothing, never as false.
    idea.locksResult = session->locksResult() ? std::optional(true) : std::nullopt;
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
    // The callback edits the live list and may make several changes under one signal. No save is
    // requested here, so the caller must ask for one.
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

// ---------------------------------------------------------------- sessions

void Library::addSession(IdeaSession *session)
{
    session->setParent(this);
    const QUuid id = session->ideaID();
    // Registered before the signals, so a slot can already find the session by its identifier.
    m_sessions.insert(id, session);
    emit sessionAdded(id);
    emit sessionsChanged();
}

void Library::dropSession(const QUuid &ideaID)
{
    IdeaSession *session = m_sessions.value(ideaID);
    if (!session)
        return;
    emit aboutToRemoveSession(ideaID);
    // Unregistered before its work is stopped, so anything cancelWork() or stop() sets off no
    // longer finds it by identifier. The local pointer stays valid until deleteLater() takes
    // effect.
    m_sessions.remove(ideaID);
    emit sessionRemoved(ideaID);
    emit sessionsChanged();
    session->cancelWork();
    session->terminal().stop();
    session->deleteLater();
}

IdeaSession *Library::makeSession(const Idea &idea, std::optional<bool> copying)
{
    auto *session = new IdeaSession(idea, this);
    // The callbacks belong to the session, so the raw session pointer in one of them can't outlive
    // it, while the library is reached through a guarded pointer.
    QPointer<Library> self(this);
    const QUuid id = idea.id;
    session->onSave = [self] {
        if (self)
            self->scheduleSave();
    };
    session->onStatusChange = [self, session] {
        if (self)
            self->statusChanged(session);
    };
    session->onClear = [self, id] {
        if (self)
            self->switchIfWaiting(id);
    };
    session->onClaudeSubmit = [self, id] {
        if (self)
            self->followRename(id, self->m_options.renameFollowUps);
    };
    // No value leaves the session idle, as after loading; false still prepares it, only without a
    // copy.
    if (copying)
        session->prepare(*copying);
    addSession(session);
    return session;
}

// ---------------------------------------------------------------- forgetting

void Library::forget(const std::vector<ClosedIdea> &dropped)
{
    for (const ClosedIdea &closed : dropped) {
        const auto project = std::find_if(m_projects.begin(), m_projects.end(),
                                          [&](const Project &p) { return p.id == closed.projectID; });
        // An entry whose project is gone has nothing left to release.
        if (project == m_projects.end())
            continue;
        // The release is started and not awaited, so the loop moves on and the outcome isn't
        // looked at.
        auto released = Copies::forget(closed, *project);
    }
}

} // namespace lindric
