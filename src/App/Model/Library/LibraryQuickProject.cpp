// The quick-sessions project: where sessions without a project belong.

#include "App/Model/Library/Library.h"

namespace lindric {

std::optional<Project> Library::quickProject() const
{
    for (const Project &project : m_projects) {
        if (project.kind == ProjectKind::quick)
            return project;
    }
    return std::nullopt;
}

Project Library::makeQuickProject()
{
    if (std::optional<Project> existing = quickProject())
        return *existing;
    // The folder is made only when a copy is first made in it; sessions in
    // place without a project work in the home folder.
    const Project project{
        .id = QUuid::createUuid(),
        .name = tr("Quick Sessions"),
        .path = m_paths.quickSessions(),
        .kind = ProjectKind::quick,
        .hue = QStringLiteral("indigo"),
        .baseBranch = std::nullopt,
        .ideas = {},
        .addedAt = now(),
    };
    changeProjects([&](std::vector<Project> &projects) { projects.push_back(project); });
    scheduleSave();
    return project;
}

} // namespace lindric
