// Launching an idea's agent, and holding Claude launches for the trust sheet.

#include "App/Model/Library/Library.h"

namespace lindric {

void Library::activate(const Idea &) {}

void Library::finishTrust(bool) {}

void Library::launch(const QUuid &, bool) {}

bool Library::needsTrust(const Idea &) const
{
    return false;
}

void Library::putAway(const Idea &, const Project &) {}

} // namespace lindric
