// Opening folders as projects and removing projects.

#include "App/Model/Library/Library.h"

namespace lindric {

QCoro::Task<Project> Library::open(QString, bool)
{
    co_return Project{};
}

void Library::showOpenPanel() {}

void Library::openByVoice() {}

std::optional<AgentInstall> Library::folderFindingAgent() const
{
    return std::nullopt;
}

void Library::remove(const Project &) {}

} // namespace lindric
