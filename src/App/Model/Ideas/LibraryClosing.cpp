// Closing ideas and reopening closed ones.
//
// A closed copy is locked and trashed in a task; a reopened one is put back in
// a task. While either step runs the idea is in neither its project nor the
// closed list, so the library file is written with it where it was until the
// step ends (foldInFlight), and a step that moved a folder writes the file at
// once: a crash must not lose the record of a folder in the Trash.

#include "App/Model/Library/Library.h"

#include "App/Model/Sessions/IdeaSession.h"
#include "LindricCore/AppInfo.h"
#include "Platform/SystemSound/SystemSound.h"
#include "Workspace/Copies.h"

#include <algorithm>

namespace lindric {

namespace {

bool holds(const Project &project, const QUuid &id)
{
    return std::any_of(project.ideas.begin(), project.ideas.end(), [&](const Idea &i) { return i.id == id; });
}

} // namespace

// ---------------------------------------------------------------- closing

void Library::close(const Idea &idea)
{
    const std::optional<Project> project = this->project(idea.id);
    if (!project)
        return;
    const std::optional<Idea> stored = storedIdea(idea.id);
    if (!stored)
        return;
    const Idea closing = current(*stored);
    // Counted as closing before it leaves its project, so that no save in
    // between can miss it.
    m_closing.push_back(Closing{closing, project->id});
    dropHeldMerge(closing.id);
    dropSession(closing.id);
    changeProjects([&](std::vector<Project> &projects) {
        for (Project &p : projects)
            if (p.id == project->id)
                std::erase_if(p.ideas, [&](const Idea &i) { return i.id == closing.id; });
    });

    if (Copies::isDisposable(closing, *project)) {
        auto task = closeCopy(closing, *project);
        return;
    }
    const ClosedIdea closed{closing, project->id, std::nullopt, now()};
    remember(closed);
    std::erase_if(m_closing, [&](const Closing &c) { return c.idea.id == closing.id; });
    scheduleSave();
    offerReopen(closed);
}

QCoro::Task<> Library::closeCopy(Idea idea, Project project)
{
    QPointer<Library> self(this);
    auto locked = Copies::lock(idea, project);
    co_await locked;
    if (!self)
        co_return;

    const auto trashed = Copies::discard(idea, project);
    std::erase_if(m_closing, [&](const Closing &c) { return c.idea.id == idea.id; });
    if (!trashed) {
        const QString error = trashed.error().description();
        // Its project was removed meanwhile: there is no project to put it
        // back into, so it is kept among the closed ideas rather than lost.
        if (!restore(idea, project.id)) {
            remember(ClosedIdea{idea, project.id, std::nullopt, now()});
            scheduleSave();
        }
        setNotice(tr("Couldn't close “%1”. %2").arg(idea.title, error));
        co_return;
    }
    const ClosedIdea closed{idea, project.id, *trashed, now()};
    remember(closed);
    saveNow();
    offerReopen(closed);
}

void Library::offerReopen(const ClosedIdea &closed)
{
    QPointer<Library> self(this);
    offerUndo(tr("Closed “%1”").arg(closed.idea.title), tr("Close Idea"),
              [self, closed]() -> std::expected<void, QString> {
                  if (self)
                      self->reopen(closed);
                  return {};
              });
}

// ---------------------------------------------------------------- the closed list

void Library::remember(const ClosedIdea &closed)
{
    std::vector<ClosedIdea> list = m_closedIdeas;
    std::erase_if(list, [&](const ClosedIdea &c) { return c.id() == closed.id(); });
    list.insert(list.begin(), closed);

    const QDateTime cutoff = now().addSecs(-ClosedIdea::keptFor.count());
    std::vector<ClosedIdea> kept;
    std::vector<ClosedIdea> dropped;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i >= size_t(ClosedIdea::limit) || list[i].closedAt < cutoff)
            dropped.push_back(list[i]);
        else
            kept.push_back(list[i]);
    }
    setClosedIdeas(std::move(kept));
    forget(dropped);
}

std::vector<ClosedIdea> Library::reopenable() const
{
    std::vector<ClosedIdea> open;
    for (const ClosedIdea &closed : m_closedIdeas) {
        if (std::any_of(m_projects.begin(), m_projects.end(),
                        [&](const Project &p) { return p.id == closed.projectID; }))
            open.push_back(closed);
    }
    return open;
}

void Library::reopenLastClosed()
{
    const std::vector<ClosedIdea> open = reopenable();
    if (open.empty()) {
        SystemSound::beep();
        return;
    }
    reopen(open.front());
}

// ---------------------------------------------------------------- reopening

void Library::reopen(const ClosedIdea &entry)
{
    // The entry may be one of closedIdeas(), which changes below.
    const ClosedIdea closed = entry;
    const auto project = std::find_if(m_projects.begin(), m_projects.end(),
                                      [&](const Project &p) { return p.id == closed.projectID; });
    if (project == m_projects.end()) {
        setNotice(tr("Couldn't reopen “%1”: its project isn't in %2 anymore. Open its folder, then try again.")
                      .arg(closed.idea.title, AppInfo::appName()));
        return;
    }
    if (holds(*project, closed.id()))
        return;
    // A second reopen while the first waits for its folder would put the idea
    // back twice.
    if (std::any_of(m_reopening.begin(), m_reopening.end(),
                    [&](const ClosedIdea &c) { return c.id() == closed.id(); }))
        return;
    if (closed.idea.isInPlace()) {
        if (const std::optional<Idea> occupying = occupant(*project)) {
            setNotice(tr("Close “%1” first: it's working in %2, where “%3” worked.")
                          .arg(occupying->title, project->name, closed.idea.title));
            return;
        }
    }
    m_reopening.push_back(closed);
    std::vector<ClosedIdea> list = m_closedIdeas;
    std::erase_if(list, [&](const ClosedIdea &c) { return c.id() == closed.id(); });
    setClosedIdeas(std::move(list));
    auto task = reopenCopy(closed, *project);
}

QCoro::Task<> Library::reopenCopy(ClosedIdea closed, Project project)
{
    QPointer<Library> self(this);
    auto reopening = Copies::reopen(closed, project);
    const Copies::Result<bool> back = co_await reopening;
    if (!self)
        co_return;
    std::erase_if(m_reopening, [&](const ClosedIdea &c) { return c.id() == closed.id(); });

    if (!back) {
        remember(closed);
        setNotice(tr("Couldn't reopen “%1”. %2").arg(closed.idea.title, back.error().description()));
        scheduleSave();
        co_return;
    }
    if (m_layout == Layout::compare)
        setLayout(Layout::grid);
    // The project was removed while the folder came back: no project could
    // hold a session made now, so the entry stays among the closed.
    if (!restore(closed.idea, project.id)) {
        remember(closed);
        saveNow();
        co_return;
    }
    if (!*back) {
        setNotice(project.baseBranch
                      ? tr("Reopened “%1”. Its folder had left the Trash, so it starts from its last commit.")
                            .arg(closed.idea.title)
                      : tr("Reopened “%1”. Its folder had left the Trash, so it starts from a fresh copy.")
                            .arg(closed.idea.title));
    }
    saveNow();
}

bool Library::restore(const Idea &idea, const QUuid &projectID)
{
    const auto project = std::find_if(m_projects.begin(), m_projects.end(),
                                      [&](const Project &p) { return p.id == projectID; });
    if (project == m_projects.end())
        return false;
    changeProjects([&](std::vector<Project> &projects) {
        for (Project &p : projects) {
            if (p.id == projectID) {
                p.ideas.push_back(idea);
                break;
            }
        }
    });
    makeSession(idea);
    select(idea);
    scheduleSave();
    return true;
}

void Library::foldInFlight(std::vector<Project> &projects, std::vector<ClosedIdea> &closed) const
{
    for (const Closing &closing : m_closing) {
        for (Project &project : projects) {
            if (project.id == closing.projectID) {
                if (!holds(project, closing.idea.id))
                    project.ideas.push_back(closing.idea);
                break;
            }
        }
    }
    for (const ClosedIdea &entry : m_reopening) {
        if (std::none_of(closed.begin(), closed.end(), [&](const ClosedIdea &c) { return c.id() == entry.id(); }))
            closed.insert(closed.begin(), entry);
    }
}

} // namespace lindric
