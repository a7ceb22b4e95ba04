// New-session drafts: opening the composer and starting what it holds.

#include "App/Model/Library/Library.h"

namespace lindric {

void Library::startDraft() {}

std::optional<Project> Library::destination(const SessionDraft &) const
{
    return std::nullopt;
}

void Library::newSession(bool) {}

void Library::openQuickSessions() {}

} // namespace lindric
