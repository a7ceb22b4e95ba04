// Which agents are installed, and which one a new idea gets.

#include "App/Model/Analytics/Analytics.h"
#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "Platform/Defaults/Defaults.h"

#include <algorithm>

namespace lindric {

// Keeps the detected agents and derives from them the agent a new idea gets and the agents that
// may start. A detection stores its list before it announces, because the announcement picks from
// that list. A changed default agent setting takes the same path to the announcement, without
// detecting again.
QCoro::Task<> Library::detectAgents()
{
    QPointer<Library> self(this);
    auto detection = m_options.detect ? m_options.detect() : AgentDetector::detect();
    const QList<AgentInstall> found = co_await detection;
    if (!self)
        co_return;
    // Detections may overlap; each assigns its whole result as it ends, so
    // the last to end decides.
    setAgents(found);
    setHasDetectedAgents(true);
    announceNewIdeaAgent();

    std::vector<AgentKind> installed;
    for (const AgentInstall &install : found)
        if (install.isInstalled())
            installed.push_back(install.agent);
    Analytics::activeToday(installed);
}

// The preferred agent wins wherever it stands in the list, so the loop can't stop at the first
// installed one. If only the second and third entries are installed and neither is preferred, the
// second is returned. With none installed the result is the preferred agent, which callers can't
// assume is installed.
AgentKind Library::newIdeaAgent() const
{
    const AgentKind preferred =
        fromRaw<AgentKind>(Defaults::standard().string(SettingsKey::defaultAgent).value_or(QString()))
            .value_or(AgentKind::claude);
    std::optional<AgentKind> firstInstalled;
    for (const AgentInstall &install : m_agents) {
        if (!install.isInstalled())
            continue;
        if (install.agent == preferred)
            return preferred;
        if (!firstInstalled)
            firstInstalled = install.agent;
    }
    return firstInstalled.value_or(preferred);
}

std::vector<AgentKind> Library::startableAgents() const
{
    std::vector<AgentKind> startable;
    for (AgentKind kind : allCases<AgentKind>()) {
        const bool installed = std::any_of(m_agents.begin(), m_agents.end(), [&](const AgentInstall &install) {
            return install.agent == kind && install.isInstalled();
        });
        // Until a detection has finished, a missing entry proves nothing, so every kind counts as
        // startable.
        if (!m_hasDetectedAgents || installed)
            startable.push_back(kind);
    }
    return startable;
}

void Library::settingChanged(const QString &key)
{
    if (key == SettingsKey::defaultAgent)
        announceNewIdeaAgent();
}

void Library::announceNewIdeaAgent()
{
    const AgentKind agent = newIdeaAgent();
    if (agent == m_announcedNewIdeaAgent)
        return;
    // Stored before the signal, so a slot that leads back here finds no change and doesn't emit
    // again.
    m_announcedNewIdeaAgent = agent;
    emit newIdeaAgentChanged();
}

} // namespace lindric
