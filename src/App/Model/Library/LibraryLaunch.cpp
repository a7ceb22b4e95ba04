// Launching an idea's agent, the gate that holds Claude Code back until it
// trusts the data folder, and putting away the copy of an idea that never ran.

#include "App/Model/Library/Library.h"

#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"

#include "AgentKit/Claude/ClaudeTrust.h"
#include "AgentKit/Launcher/AgentLauncher.h"
#include "LindricCore/AppInfo.h"
#include "Platform/Defaults/Defaults.h"
#include "Workspace/Copies.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace lindric {

namespace {

// How the idea's agent starts now: its own remote-control wish, else the
// setting; the permission setting; the application's name.
LaunchOptions launchOptions(const Idea &idea)
{
    const Defaults &settings = Defaults::standard();
    return LaunchOptions{
        .remoteControl = idea.remoteControl.value_or(settings.boolean(SettingsKey::remoteControl)),
        .skipPermissions = settings.boolean(SettingsKey::skipPermissions),
        .appName = AppInfo::appName(),
    };
}

} // namespace

void Library::launch(const QUuid &id, bool resume)
{
    const std::optional<Project> project = this->project(id);
    IdeaSession *session = this->session(id);
    if (!project || !session)
        return;
    const auto stored = std::find_if(project->ideas.begin(), project->ideas.end(),
                                     [&](const Idea &idea) { return idea.id == id; });
    if (stored == project->ideas.end())
        return;
    Idea idea = *stored;

    if (needsTrust(idea)) {
        const bool queued = std::any_of(m_awaitingTrust.begin(), m_awaitingTrust.end(),
                                        [&](const TrustWait &wait) { return wait.ideaID == id; });
        if (!queued) {
            std::vector<TrustWait> waits = m_awaitingTrust;
            waits.push_back(TrustWait{id, resume});
            setAwaitingTrust(std::move(waits));
        }
        return;
    }

    // The agent may have reported its conversation after the last save.
    idea.sessionID = session->sessionID();
    if (m_remoteControlWaiting.contains(id)) {
        QSet<QUuid> waiting = m_remoteControlWaiting;
        waiting.remove(id);
        setRemoteControlWaiting(std::move(waiting));
    }
    const LaunchOptions options = launchOptions(idea);
    // A Claude Code idea keeps the setting it first ran with, even if the
    // setting changes later.
    if (idea.agent == AgentKind::claude && !idea.remoteControl) {
        idea.remoteControl = options.remoteControl;
        updateIdea(id, [&](Idea &changed) { changed.remoteControl = options.remoteControl; });
    }
    const LaunchPlan plan = AgentLauncher::plan(idea, *project, resume, options, m_paths);
    // The home folder is never watched, also when the idea reaches it through a link.
    const bool watchesFolder = Copies::canonical(idea.copyPath) != Copies::canonical(QDir::homePath());
    session->start(plan, idea.copyPath, idea.agent, options.remoteControl, watchesFolder);
}

bool Library::needsTrust(const Idea &idea) const
{
    if (idea.agent != AgentKind::claude || m_asksTrustPerSession)
        return false;
    QString root = m_paths.root();
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (!idea.copyPath.startsWith(root + QLatin1Char('/')))
        return false;
    return !ClaudeTrust::isTrusted(idea.copyPath, ClaudeTrust::configFile());
}

void Library::finishTrust(bool askingPerSession)
{
    if (askingPerSession)
        m_asksTrustPerSession = true;
    const std::vector<TrustWait> waits = m_awaitingTrust;
    setAwaitingTrust({});
    // Each passes the gate again: one still untrusted joins the queue anew.
    for (const TrustWait &wait : waits)
        launch(wait.ideaID, wait.resume);
}

void Library::activate(const Idea &idea)
{
    IdeaSession *session = this->session(idea.id);
    if (!session || session->isRunning() || session->isPreparing())
        return;
    if (QFileInfo::exists(idea.copyPath)) {
        launch(idea.id, true);
        return;
    }
    session->setPreparing(false);
    session->set(IdeaStatus::failed, idea.isInPlace() ? tr("Its folder is gone from %1.").arg(idea.copyPath)
                                                      : tr("Its copy is gone from %1.").arg(idea.copyPath));
}

std::optional<QString> Library::refusalOfLength(const Idea &idea) const
{
    const LaunchPlan plan = AgentLauncher::plan(idea, Project{}, false, launchOptions(idea), m_paths);
    if (AgentLauncher::fitsArgumentLimit(plan))
        return std::nullopt;
    return tr("Couldn't start “%1”. Its task is longer than Linux takes in one command line (%2 KiB); "
              "put the long part in a file and ask the agent to read it.")
        .arg(idea.title)
        .arg(AgentLauncher::argumentLimit / 1024);
}

void Library::putAway(const Idea &idea, const Project &project)
{
    // The Trash location is not kept: an idea that never ran has nothing to reopen.
    if (!Copies::discard(idea, project))
        setNotice(tr("The copy for “%1” is still at %2.").arg(idea.title, idea.copyPath));
}

} // namespace lindric
