// Which agents are installed, and which one a new idea gets.

#include "App/Model/Library/Library.h"

namespace lindric {

QCoro::Task<> Library::detectAgents()
{
    co_return;
}

AgentKind Library::newIdeaAgent() const
{
    return AgentKind::claude;
}

std::vector<AgentKind> Library::startableAgents() const
{
    return {AgentKind::claude, AgentKind::codex, AgentKind::deepseek};
}

void Library::settingChanged(const QString &) {}

} // namespace lindric
