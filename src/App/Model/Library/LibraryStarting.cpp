// Starting an idea: where it works, what it is called, and its first launch.

#include "App/Model/Library/Library.h"

namespace lindric {

Idea Library::startIdea(const QString &, AgentKind, const std::optional<Project> &, std::optional<bool>, bool, bool)
{
    return {};
}

bool Library::usesCopy(const std::optional<Project> &, AgentKind, bool) const
{
    return false;
}

std::optional<Idea> Library::occupant(const Project &) const
{
    return std::nullopt;
}

} // namespace lindric
