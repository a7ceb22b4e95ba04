// Scope, selection, pins and layout: values derived from the library on each
// read (nothing is cached), and the operations that move the selection.

#include "App/Model/Analytics/Analytics.h"
#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "Platform/SystemSound/SystemSound.h"
#include "Workspace/Copies.h"

#include <algorithm>

namespace lindric {

namespace {

// Sorts pointers and copies each idea once, in its final place. The sort is stable, so ideas with
// equal keys keep the order in which the caller gathered them. The pointers must stay valid until
// the copies are made.
template <class Less>
std::vector<Idea> sortedCopies(std::vector<const Idea *> ideas, Less less)
{
    std::stable_sort(ideas.begin(), ideas.end(), less);
    std::vector<Idea> sorted;
    sorted.reserve(ideas.size());
    for (const Idea *idea : ideas)
        sorted.push_back(*idea);
    return sorted;
}

} // namespace

// ---------------------------------------------------------------- scope and layout

void Library::setScope(std::optional<Scope> scope)
{
    // The signal goes out only on a real change, and after the assignment, so that a listener
    // reading the scope gets the new one.
    if (m_scope != scope) {
        m_scope = scope;
        emit scopeChanged();
    }
    // Runs on every assignment, also of the same scope: the ideas of the
    // project may have changed since compare was chosen.
    applyScopeRule();
}

// canCompare() reads m_scope, so this has to run after the new scope is stored.
void Library::applyScopeRule()
{
    if (m_layout == Layout::compare && !canCompare())
        setLayout(Layout::grid);
}

// Compare is accepted here without asking canCompare(); shownLayout() covers the case where it
// cannot be shown.
void Library::setLayout(Layout layout)
{
    const Layout previous = m_layout;
    if (previous != layout) {
        m_layout = layout;
        emit layoutChanged();
    }
    // Counts only the move into compare; setting compare again while it is already the layout
    // sends nothing.
    if (previous != Layout::compare && layout == Layout::compare)
        Analytics::capture(Analytics::Event::compareOpened(int(ideasInScope().size())));
}

// ---------------------------------------------------------------- derived values

std::vector<Project> Library::openProjects() const
{
    std::vector<Project> open;
    for (const Project &project : m_projects)
        if (project.kind != ProjectKind::quick)
            open.push_back(project);
    return open;
}

// Empty for the pinned and all scopes, and also when the scope names a project that m_projects no
// longer holds.
std::optional<Project> Library::selectedProject() const
{
    if (!m_scope || !m_scope->isProject())
        return std::nullopt;
    for (const Project &project : m_projects)
        if (project.id == m_scope->projectID)
            return project;
    return std::nullopt;
}

// The quick-sessions project counts as no project here, though selectedProject() does return it.
std::optional<Project> Library::projectInView() const
{
    auto selected = selectedProject();
    if (selected && selected->kind == ProjectKind::quick)
        return std::nullopt;
    return selected;
}

// Takes an idea's id, not a project's. The result is a copy, so changing it leaves the library as
// it was; updateIdea() is the way to change a stored idea.
std::optional<Project> Library::project(const QUuid &ideaContained) const
{
    for (const Project &project : m_projects)
        for (const Idea &idea : project.ideas)
            if (idea.id == ideaContained)
                return project;
    return std::nullopt;
}

// The order matters to callers, since selectIdea() and selectAdjacent() count positions in it and
// selectedIdea() falls back to the last entry. A project keeps its stored order, pinned ideas go
// by time of pinning, and all ideas go by time of creation.
std::vector<Idea> Library::ideasInScope() const
{
    if (!m_scope)
        return {};
    switch (m_scope->kind) {
    case Scope::Kind::project:
        for (const Project &project : m_projects)
            if (project.id == m_scope->projectID)
                return project.ideas;
        return {};
    case Scope::Kind::pinned:
        return pinnedIdeas();
    case Scope::Kind::all: {
        std::vector<const Idea *> all;
        for (const Project &project : m_projects)
            for (const Idea &idea : project.ideas)
                all.push_back(&idea);
        return sortedCopies(std::move(all), [](const Idea *a, const Idea *b) { return a->createdAt < b->createdAt; });
    }
    }
    return {};
}

std::vector<Idea> Library::pinnedIdeas() const
{
    std::vector<const Idea *> pinned;
    for (const Project &project : m_projects)
        for (const Idea &idea : project.ideas)
            if (idea.pinnedAt)
                pinned.push_back(&idea);
    // Both dereferences rely on the loop above, which gathers only ideas that have a pinnedAt.
    return sortedCopies(std::move(pinned), [](const Idea *a, const Idea *b) { return *a->pinnedAt < *b->pinnedAt; });
}

std::vector<Idea> Library::waitingIdeas() const
{
    // The time is read once and kept beside its idea, so the sort compares fixed values. The idea
    // that has waited longest comes first; ideas without a session are left out.
    std::vector<std::pair<const Idea *, QDateTime>> waiting;
    for (const Project &project : m_projects)
        for (const Idea &idea : project.ideas)
            if (const IdeaSession *session = m_sessions.value(idea.id);
                session && session->status() == IdeaStatus::needsYou)
                waiting.emplace_back(&idea, session->statusSince());
    std::stable_sort(waiting.begin(), waiting.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    std::vector<Idea> ideas;
    ideas.reserve(waiting.size());
    for (const auto &entry : waiting)
        ideas.push_back(*entry.first);
    return ideas;
}

// Each scope remembers its own choice. If the remembered idea has left the scope, or none was
// remembered, the last idea stands in: with A, B and C in scope and a removed D remembered, the
// result is C.
std::optional<Idea> Library::selectedIdea() const
{
    if (!m_scope)
        return std::nullopt;
    const std::vector<Idea> ideas = ideasInScope();
    if (ideas.empty())
        return std::nullopt;
    if (const auto remembered = m_selectedIdeaIDs.constFind(*m_scope); remembered != m_selectedIdeaIDs.cend())
        for (const Idea &idea : ideas)
            if (idea.id == *remembered)
                return idea;
    return ideas.back();
}

bool Library::canCompare() const
{
    const auto project = selectedProject();
    if (!project || project->kind == ProjectKind::quick)
        return false;
    // Ideas in the same folder (in place, or paths that differ only by links
    // or dot segments) would show the same thing side by side.
    QSet<QString> folders;
    // Stops at the second distinct folder. Three ideas in one folder leave the set at size one, so
    // there is nothing to compare.
    for (const Idea &idea : project->ideas) {
        folders.insert(Copies::canonical(idea.copyPath));
        if (folders.size() >= 2)
            return true;
    }
    return false;
}

Layout Library::shownLayout() const
{
    // m_layout can still say compare after ideas have gone, because the rule is applied only when
    // the scope is set. This corrects what is shown without changing the stored layout.
    return m_layout == Layout::compare && !canCompare() ? Layout::grid : m_layout;
}

bool Library::isTyping() const
{
    return m_draft.has_value() || m_isShowingGoTo || m_folderOpener != nullptr;
}

// ---------------------------------------------------------------- selection

void Library::select(const Idea &idea)
{
    const auto project = this->project(idea.id);
    if (!project)
        return;
    // The pinned and all scopes stay even when the idea is not in them. Its id would then be
    // remembered but selectedIdea() would not find it, which is why go() checks first.
    const bool keepsScope = m_scope && (m_scope->kind == Scope::Kind::pinned || m_scope->kind == Scope::Kind::all);
    if (!keepsScope)
        setScope(Scope::project(project->id));
    // The scope is set by now: either it was kept, or setScope() has just assigned one.
    auto remembered = m_selectedIdeaIDs.find(*m_scope);
    if (remembered != m_selectedIdeaIDs.end() && *remembered == idea.id)
        return;
    m_selectedIdeaIDs.insert(*m_scope, idea.id);
    emit selectedIdeaIDsChanged();
}

void Library::go(const Idea &idea)
{
    const std::vector<Idea> ideas = ideasInScope();
    if (std::any_of(ideas.begin(), ideas.end(), [&](const Idea &i) { return i.id == idea.id; }))
        return select(idea);
    const auto project = this->project(idea.id);
    if (!project)
        return;
    // The scope moves to the project first; otherwise select() would keep a pinned or all scope
    // that does not contain the idea.
    setScope(Scope::project(project->id));
    select(idea);
}

// Positions count from zero, and one outside the list is ignored.
void Library::selectIdea(int position)
{
    const std::vector<Idea> ideas = ideasInScope();
    if (position >= 0 && position < int(ideas.size()))
        select(ideas[size_t(position)]);
}

void Library::selectAdjacent(int offset)
{
    const std::vector<Idea> ideas = ideasInScope();
    if (ideas.empty())
        return;
    const int count = int(ideas.size());
    int position = 0;
    // With nothing remembered, selectedIdea() gives the last idea, so an offset of 1 then wraps to
    // the first.
    if (const auto selected = selectedIdea()) {
        const auto found = std::find_if(ideas.begin(), ideas.end(), [&](const Idea &i) { return i.id == selected->id; });
        if (found != ideas.end())
            position = int(found - ideas.begin());
    }
    // Offsets of any size wrap: the remainder first, so that adding count
    // keeps the sum positive.
    const int next = ((position + offset % count) + count) % count;
    // With three ideas, position 0 and offset -4, the remainder is -1, the sum with count is 2,
    // and the third idea is selected.
    select(ideas[size_t(next)]);
}

void Library::jumpToWaiting()
{
    const std::vector<Idea> waiting = waitingIdeas();
    if (waiting.empty()) {
        SystemSound::beep();
        return;
    }
    // Starts with the longest-waiting idea, which is the target when the selected idea is not
    // itself waiting.
    size_t target = 0;
    if (const auto selected = selectedIdea()) {
        const auto found =
            std::find_if(waiting.begin(), waiting.end(), [&](const Idea &i) { return i.id == selected->id; });
        // Repeated jumps go round the list: from the last of three, (2 + 1) % 3 leads back to the
        // first.
        if (found != waiting.end())
            target = (size_t(found - waiting.begin()) + 1) % waiting.size();
    }
    // A waiting idea may lie outside the current scope, so go() is used rather than select().
    go(waiting[target]);
}

// ---------------------------------------------------------------- pins and changes

void Library::togglePin(const Idea &idea)
{
    const QDateTime pinnedAt = now();
    // The stored idea decides between pinning and unpinning, as the caller's copy may be older.
    updateIdea(idea.id, [&](Idea &stored) {
        if (stored.pinnedAt)
            stored.pinnedAt.reset();
        else
            stored.pinnedAt = pinnedAt;
    });
}

// An id that no project holds changes nothing and schedules no save, so callers such as a finished
// background task need not check first.
void Library::updateIdea(const QUuid &id, const std::function<void(Idea &)> &change)
{
    const auto holder = project(id);
    if (!holder)
        return;
    changeProjects([&](std::vector<Project> &projects) {
        // Neither search is tested against end(): both rely on the list still holding the project
        // and idea that project(id) has just found.
        const auto project = std::find_if(projects.begin(), projects.end(),
                                          [&](const Project &p) { return p.id == holder->id; });
        const auto idea = std::find_if(project->ideas.begin(), project->ideas.end(),
                                       [&](const Idea &i) { return i.id == id; });
        change(*idea);
    });
    scheduleSave();
}

} // namespace lindric
