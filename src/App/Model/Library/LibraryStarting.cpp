// Starting an idea: where it works, what it is called, and its first launch.
//
// startIdea() does at once all the window must show (the idea stored, its
// session preparing, scope and selection moved, a save pending); the slow part
// (the model's title, the copy, the launch) runs afterwards as a task on the
// main thread that suspends while it waits.

#include "App/Model/Library/Library.h"

#include "App/Model/Analytics/Analytics.h"
#include "App/Model/Ideas/IdeaNamer.h"
#include "App/Model/Sessions/IdeaSession.h"

#include "AgentKit/Launcher/AgentLauncher.h"
#include "LindricCore/TextOps.h"
#include "Workspace/Copies.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <QCoro/QCoroTimer>

#include <stop_token>

namespace lindric {

using namespace std::chrono_literals;

namespace {

// The project as the library holds it now (a caller's copy may be older and
// lack its latest ideas); the caller's copy when the library holds it no more.
Project latest(const std::vector<Project> &projects, const Project &project)
{
    for (const Project &stored : projects) {
        if (stored.id == project.id)
            return stored;
    }
    return project;
}

} // namespace

bool Library::usesCopy(const std::optional<Project> &project, AgentKind agent, bool askedForCopy) const
{
    if (agent == AgentKind::deepseek)
        return true;
    if (!project || project->kind == ProjectKind::quick)
        return false;
    return askedForCopy || occupant(latest(m_projects, *project)).has_value();
}

std::optional<Idea> Library::occupant(const Project &project) const
{
    if (project.kind == ProjectKind::quick)
        return std::nullopt;
    const QString root = Copies::canonical(project.path);
    const QString below = root + QLatin1Char('/');
    for (const Idea &idea : project.ideas) {
        if (!idea.isInPlace())
            continue;
        const QString folder = Copies::canonical(idea.copyPath);
        if (folder == root || folder.startsWith(below))
            return idea;
    }
    return std::nullopt;
}

std::expected<Idea, QString> Library::startIdea(const QString &task, AgentKind agent,
                                                const std::optional<Project> &project,
                                                std::optional<bool> remoteControl, bool askedForCopy,
                                                bool showing)
{
    // A NUL cannot travel in a command-line argument: the login shell would get
    // the task cut short, with its quote never closed.
    QString text = task;
    text.remove(QChar(u'\0'));

    const std::optional<Project> current = project ? std::optional(latest(m_projects, *project)) : std::nullopt;
    const bool copy = usesCopy(current, agent, askedForCopy);
    const std::optional<Idea> occupying = current ? occupant(*current) : std::nullopt;

    Idea idea;
    idea.id = QUuid::createUuid();
    idea.title = text.isEmpty() ? IdeaNamer::blankTitle() : IdeaNamer::quickTitle(text);
    idea.task = text;
    idea.agent = agent;
    if (agent == AgentKind::claude)
        idea.remoteControl = remoteControl;

    // The whole shell line is one argument of the login shell, and Linux limits
    // its length: a task that cannot fit is refused before anything is made.
    if (std::optional<QString> refusal = refusalOfLength(idea)) {
        setNotice(*refusal);
        return std::unexpected(*refusal);
    }

    const Project target = current ? *current : makeQuickProject();
    if (copy) {
        const Copies::Plan place = Copies::plan(target, idea.title, m_paths, m_closedIdeas);
        idea.slug = place.slug;
        idea.copyPath = place.path;
    } else {
        idea.slug = slugified(idea.title);
        idea.copyPath = target.kind == ProjectKind::quick ? QDir::homePath() : target.path;
        idea.inPlace = true;
    }
    idea.createdAt = now();

    // A start from the helper leaves the view alone: the idea shown as selected
    // stays selected, although the new idea becomes the last one in scope.
    if (!showing && m_scope && !m_selectedIdeaIDs.contains(*m_scope)) {
        if (const std::optional<Idea> selected = selectedIdea()) {
            m_selectedIdeaIDs.insert(*m_scope, selected->id);
            emit selectedIdeaIDsChanged();
        }
    }

    changeProjects([&](std::vector<Project> &projects) {
        for (Project &stored : projects) {
            if (stored.id == target.id) {
                stored.ideas.push_back(idea);
                break;
            }
        }
    });
    Analytics::capture(Analytics::Event::sessionStarted(agent, target.kind != ProjectKind::quick, !text.isEmpty()));

    // Preparing ("Making a copy…" or "Starting…") before the session is announced.
    makeSession(idea, copy);

    if (copy && !askedForCopy && occupying && showing)
        setNotice(tr("“%1” works in its own copy of %2, because “%3” is working in the folder itself.")
                      .arg(idea.title, target.name, occupying->title));

    if (showing) {
        if (m_scope && m_scope->kind == Scope::Kind::pinned)
            setScope(Scope::project(target.id));
        select(idea);
        if (m_layout == Layout::compare)
            setLayout(Layout::grid);
    }
    scheduleSave();

    prepareAndLaunch(StartWork{text, copy, target, idea, idea.title, showing});
    return idea;
}

QCoro::Task<> Library::prepareAndLaunch(StartWork work)
{
    QPointer<Library> self(this);
    // startIdea() returns before anything below happens, also its failure. (The
    // wait is a local: GCC 12 mishandles temporaries inside co_await.)
    QCoro::Task<> yielding = QCoro::sleepFor(0ms);
    co_await yielding;
    if (!self)
        co_return;
    // Lambdas below capture locals only, never the parameter (GCC 12 miscompiles that).
    const QUuid id = work.idea.id;
    const QString givenTitle = work.title;

    std::stop_source titleStop;
    QCoro::Task<std::optional<QString>> naming = IdeaNamer::title(work.task, titleStop.get_token());

    if (work.copy) {
        QCoro::Task<Copies::Result<std::optional<QString>>> making
            = Copies::make(work.target, work.idea.slug, work.idea.copyPath);
        const Copies::Result<std::optional<QString>> branch = co_await making;
        if (!self)
            co_return;
        if (!branch) {
            failStart(work, branch.error().description());
        } else if (!project(id)) {
            // Closed, or its project removed, while the copy was made.
            putAway(work.idea, work.target);
        } else {
            updateIdea(id, [&](Idea &idea) { idea.branch = *branch; });
            const std::optional<QString> title = co_await naming;
            if (!self)
                co_return;
            if (title)
                updateIdea(id, [&](Idea &idea) { idea.title = *title; });
            launch(id, false);
            co_return;
        }
        titleStop.request_stop();
        co_await naming;
        co_return;
    }

    if (!QFileInfo::exists(work.idea.copyPath)) {
        failStart(work, Copies::Failure::folderGone(work.idea.copyPath).description());
        titleStop.request_stop();
        co_await naming;
        co_return;
    }
    launch(id, false);
    const std::optional<QString> title = co_await naming;
    if (!self || !title)
        co_return;
    // A title given meanwhile (from a Claude transcript, say) is the user's.
    updateIdea(id, [&](Idea &idea) {
        if (idea.title == givenTitle)
            idea.title = *title;
    });
}

void Library::failStart(const StartWork &work, const QString &error)
{
    const QUuid id = work.idea.id;
    if (!work.showing)
        m_startFailures.insert(id, error);
    if (work.copy)
        putAway(work.idea, work.target);
    dropSession(id);
    changeProjects([&](std::vector<Project> &projects) {
        for (Project &project : projects) {
            if (project.id != work.target.id)
                continue;
            std::erase_if(project.ideas, [&](const Idea &idea) { return idea.id == id; });
        }
    });
    // Replaces the warning putAway() may have just set.
    setNotice(tr("Couldn't start “%1”. %2").arg(work.title, error));
    scheduleSave();
}

} // namespace lindric
