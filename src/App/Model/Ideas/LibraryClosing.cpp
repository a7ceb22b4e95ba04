// Closing ideas and reopening closed ones.

#include "App/Model/Library/Library.h"

namespace lindric {

void Library::close(const Idea &) {}

void Library::reopen(const ClosedIdea &) {}

std::vector<ClosedIdea> Library::reopenable() const
{
    return {};
}

void Library::reopenLastClosed() {}

void Library::remember(const ClosedIdea &) {}

void Library::restore(const Idea &, const QUuid &) {}

} // namespace lindric
