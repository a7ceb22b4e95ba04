// Opening folders as projects and removing projects.

#include "App/Model/Library/Library.h"

#include "AgentKit/FolderFinder/FolderFinder.h"
#include "App/Model/Navigation/FolderOpener.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "Platform/FolderPanel/FolderPanel.h"
#include "Workspace/ProjectInspector.h"

#include <QDir>

#include <array>

namespace lindric {

namespace {

// The colours new projects take in turn. The model cannot link the design
// system's ProjectHues, so its order is repeated here by name.
QString hueForNewProject(size_t existing)
{
    static const std::array<const char *, 8> names{"blue", "indigo", "purple", "pink",
                                                   "teal", "cyan",   "mint",   "brown"};
    return QString::fromLatin1(names[existing % names.size()]);
}

} // namespace

QCoro::Task<Project> Library::open(QString folder, bool showing)
{
    // Paths are compared as they are written: Linux names are bytes, and a
    // link to a project's folder is another folder as far as projects go.
    const QString path = QDir::cleanPath(folder);
    const auto existing = [this, &path]() -> std::optional<Project> {
        for (const Project &project : m_projects)
            if (project.path == path)
                return project;
        return std::nullopt;
    };
    if (const std::optional<Project> known = existing()) {
        if (showing)
            setScope(Scope::project(known->id));
        co_return *known;
    }

    QPointer<Library> self(this);
    auto inspecting = ProjectInspector::project(path, hueForNewProject(m_projects.size()));
    const Project inspected = co_await inspecting;
    if (!self)
        co_return inspected;
    // Another opening of the same folder may have finished first.
    if (const std::optional<Project> known = existing()) {
        if (showing)
            setScope(Scope::project(known->id));
        co_return *known;
    }
    changeProjects([&](std::vector<Project> &projects) { projects.push_back(inspected); });
    if (showing)
        setScope(Scope::project(inspected.id));
    scheduleSave();
    co_return inspected;
}

void Library::showOpenPanel()
{
    const std::optional<QString> chosen = FolderPanel::chooseFolder(FolderPanel::Texts{
        .title = tr("Choose a folder: a website, a video, a 3D print, anything."),
        .accept = tr("Open"),
    });
    if (!chosen)
        return;
    auto opening = open(*chosen, true);
}

void Library::openByVoice()
{
    FolderOpener *opener = m_folderOpener ? m_folderOpener : new FolderOpener(this, this);
    setFolderOpener(opener);
    auto listening = opener->listen();
}

std::optional<AgentInstall> Library::folderFindingAgent() const
{
    std::vector<AgentInstall> askable;
    for (const AgentInstall &agent : m_agents)
        if (agent.isInstalled() && FolderFinder::canAsk(agent.agent))
            askable.push_back(agent);
    if (askable.empty())
        return std::nullopt;
    const AgentKind preferred = newIdeaAgent();
    for (const AgentInstall &agent : askable)
        if (agent.agent == preferred)
            return agent;
    return askable.front();
}

void Library::remove(const Project &removed)
{
    // The project may be one of projects(), which changes below.
    const Project project = removed;
    for (const Idea &idea : project.ideas) {
        dropHeldMerge(idea.id);
        dropSession(idea.id);
    }
    std::vector<Project> remaining = m_projects;
    std::erase_if(remaining, [&](const Project &p) { return p.id == project.id; });
    setProjects(std::move(remaining));
    if (m_scope && m_scope->isProject(project.id))
        setScope(m_projects.empty() ? std::nullopt : std::optional(Scope::project(m_projects.front().id)));
    scheduleSave();
}

} // namespace lindric
