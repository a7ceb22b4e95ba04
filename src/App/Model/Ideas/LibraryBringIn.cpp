// Bringing Claude conversations started elsewhere in as ideas.

#include "App/Model/Library/Library.h"

namespace lindric {

QCoro::Task<QList<ClaudeConversation>> Library::conversationsToBringIn()
{
    co_return QList<ClaudeConversation>{};
}

void Library::bringIn(const ClaudeConversation &) {}

} // namespace lindric
