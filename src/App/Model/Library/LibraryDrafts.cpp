// New-session drafts: opening the composer's draft and turning it into an idea.

#include "App/Model/Library/Library.h"

#include "LindricCore/ProjectMatcher.h"

#include <QPointer>

#include <algorithm>

namespace lindric {

namespace {

bool contains(const std::vector<AgentKind> &agents, AgentKind agent)
{
    return std::find(agents.begin(), agents.end(), agent) != agents.end();
}

} // namespace

void Library::startDraft()
{
    if (!m_draft)
        return;
    const SessionDraft draft = *m_draft;
    const AgentKind agent = draft.agent.value_or(newIdeaAgent());
    if (!contains(startableAgents(), agent)) {
        startDraftAfterDetection();
        return;
    }
    setDraft(std::nullopt);
    const auto started = startIdea(draft.text.trimmed(), agent, destination(draft), std::nullopt, draft.inCopy, true);
    // A refused task (its notice says why) stays in the composer to be shortened.
    if (!started && !m_draft)
        setDraft(draft);
}

QCoro::Task<> Library::startDraftAfterDetection()
{
    QPointer<Library> self(this);
    QCoro::Task<> detecting = detectAgents();
    co_await detecting;
    if (!self)
        co_return;
    // The user may have changed, started or dropped the draft meanwhile.
    const AgentKind agent = m_draft && m_draft->agent ? *m_draft->agent : newIdeaAgent();
    if (contains(startableAgents(), agent)) {
        startDraft();
        co_return;
    }
    setNotice(tr("No coding agent found. Install Claude Code, Codex or DeepSeek, then press Return again."));
}

std::optional<Project> Library::destination(const SessionDraft &draft) const
{
    // Asked on every key in the composer: the projects are read in place, not
    // copied (the matcher passes over the quick sessions' holder by itself).
    switch (draft.pick.kind) {
    case SessionDraft::Pick::Kind::project:
        for (const Project &project : m_projects) {
            if (project.kind != ProjectKind::quick && project.id == draft.pick.projectID)
                return project;
        }
        // The picked project was removed meanwhile: no project.
        return std::nullopt;
    case SessionDraft::Pick::Kind::guess: {
        const std::optional<Project> inView = projectInView();
        if (std::optional<Project> named = ProjectMatcher::named(draft.text, m_projects, inView))
            return named;
        return inView;
    }
    case SessionDraft::Pick::Kind::none:
        break;
    }
    return std::nullopt;
}

void Library::newSession(bool withoutProject)
{
    if (m_projects.empty())
        setScope(Scope::project(makeQuickProject().id));
    if (m_layout != Layout::grid)
        setLayout(Layout::grid);
    SessionDraft draft = m_draft.value_or(SessionDraft{});
    if (withoutProject)
        draft.pick = SessionDraft::Pick::none();
    ++draft.focusRequest;
    setDraft(draft);
}

void Library::openQuickSessions()
{
    setScope(Scope::project(makeQuickProject().id));
    newSession(true);
}

} // namespace lindric
