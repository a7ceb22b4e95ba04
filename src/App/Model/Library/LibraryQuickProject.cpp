// The quick-sessions project: sessions that need no project of their own.

#include "App/Model/Library/Library.h"

namespace lindric {

std::optional<Project> Library::quickProject() const
{
    return std::nullopt;
}

Project Library::makeQuickProject()
{
    return {};
}

} // namespace lindric
