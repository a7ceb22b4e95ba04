// Hook events from the inbox, and what a session's status change sets off.

#include "App/Model/Library/Library.h"

namespace lindric {

void Library::listenToHooks() {}

void Library::statusChanged(IdeaSession *) {}

} // namespace lindric
