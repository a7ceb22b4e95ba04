/*
 * Derives a Content value from the Library and keeps one matching view below the header. refresh
 * compares the new value with m_content, swaps the view if they differ, then updates the grid's
 * ideas, the title and the summary. The static functions only read the Library, so they can be
 * called without a MainArea. Status changes take a shorter path, through refreshSummary alone.
 */
#include "App/Views/Shell/MainArea.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Compare/CompareView.h"
#include "App/Views/Composer/EmptyProjectView.h"
#include "App/Views/Focus/FocusView.h"
#include "App/Views/Focus/ResultPane.h" // FocusView.h holds a QPointer to it
#include "App/Views/Grid/SessionGrid.h"
#include "App/Views/Shell/EmptyState.h"
#include "App/Views/Shell/MainToolbar.h"
#include "App/Views/Shell/ScopeTitle.h"
#include "App/Views/Shell/Shortcuts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lindric {

namespace {

constexpr int headerHeight = 44;
constexpr int headerMargin = 12;

} // namespace

// The status callback ignores which idea changed, because the summary counts over the whole scope.
// It uses m_summarySoon, which must stay declared before m_statuses so that it is constructed
// first.
MainArea::MainArea(Library *library, QWidget *parent)
    : QWidget(parent), m_library(library),
      m_statuses(this, library, [this](const QUuid &) { m_summarySoon.request(); })
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(headerHeight);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(headerMargin, 0, headerMargin, 0);
    row->setSpacing(8);
    m_titles = new ScopeTitle(header);
    row->addWidget(m_titles);
    m_toolbar = new MainToolbar(library, header);
    row->addWidget(m_toolbar, 1);
    m_column->addWidget(header);

    if (library) {
        for (auto signal : {&Library::projectsChanged, &Library::scopeChanged, &Library::selectedIdeaIDsChanged,
                            &Library::sessionsChanged, &Library::layoutChanged, &Library::draftChanged})
            connect(library, signal, this, [this] { m_refreshSoon.request(); });
    }
    // Called directly rather than queued, so that m_view is set before the constructor returns.
    refresh();
}

MainArea::~MainArea() = default;

// The rules run in order and the first match wins. A default Content, of kind nothing, means that
// the layout lacks something it needs, and makeView answers it with a blank widget.
MainArea::Content MainArea::contentFor(const Library &library)
{
    using Kind = Content::Kind;
    const std::vector<Idea> ideas = library.ideasInScope();
    const std::optional<Project> project = library.selectedProject();
    // This comes before the draft check, so a selected project without ideas gets its empty view
    // even while a draft exists.
    if (project && ideas.empty())
        return {Kind::emptyProject, project->id, {}};
    // Outside a project, a draft is enough to go on to the layout rules with no ideas in scope.
    if (ideas.empty() && !library.draft())
        return {library.scope() && library.scope()->kind == Scope::Kind::pinned ? Kind::nothingPinned
                                                                                : Kind::noSessions};
    switch (library.shownLayout()) {
    case Layout::grid:
        return {Kind::grid};
    case Layout::focus: {
        // Focus needs a selected idea, a session for it and a project that holds it; if one is
        // missing, the result is the blank content.
        const std::optional<Idea> idea = library.selectedIdea();
        if (!idea || !library.session(idea->id))
            return {};
        const std::optional<Project> holder = library.project(idea->id);
        if (!holder)
            return {};
        return {Kind::focus, holder->id, idea->id};
    }
    case Layout::compare:
        if (project)
            return {Kind::compare, project->id, {}};
        return {};
    }
    return {};
}

QString MainArea::titleFor(const Library &library)
{
    const std::optional<Scope> scope = library.scope();
    if (!scope)
        return tr("All Sessions");
    switch (scope->kind) {
    case Scope::Kind::project: {
        const std::optional<Project> project = library.selectedProject();
        return project ? project->name : QString();
    }
    case Scope::Kind::pinned:
        return tr("Pinned");
    case Scope::Kind::all:
        return tr("All Sessions");
    }
    return {};
}

// Ideas without a session are skipped, and a count of zero is left out. Two working sessions and
// one that needs the user give "2 working · 1 need you"; with neither, the text is empty.
QString MainArea::summaryFor(const Library &library)
{
    int working = 0;
    int needYou = 0;
    for (const Idea &idea : library.ideasInScope()) {
        const IdeaSession *session = library.session(idea.id);
        if (!session)
            continue;
        // Each comparison adds 1 when true and 0 when false.
        working += session->status() == IdeaStatus::working;
        needYou += session->status() == IdeaStatus::needsYou;
    }
    QStringList parts;
    if (working > 0)
        parts << tr("%1 working").arg(working);
    if (needYou > 0)
        parts << tr("%1 need you").arg(needYou);
    return parts.join(QStringLiteral(" · "));
}

QString MainArea::title() const
{
    return m_titles->title();
}

QString MainArea::summary() const
{
    return m_titles->summary();
}

void MainArea::refresh()
{
    ++m_refreshes;
    const Content content = m_library ? contentFor(*m_library) : Content{};
    // The null check matters on the first run: m_content starts as kind nothing, so a first result
    // of nothing would compare equal and leave no view.
    if (!m_view || content != m_content) {
        QWidget *old = m_view;
        m_content = content;
        m_view = makeView(content);
        if (old) {
            // The new view takes the old one's place in the column. replaceWidget does not delete
            // the widget it removes, so that is done here, after the swap.
            m_column->replaceWidget(old, m_view);
            delete old;
        } else {
            m_column->addWidget(m_view, 1);
        }
    }
    // Runs for a fresh view too, since a new SessionGrid is given its ideas here and not in
    // makeView.
    updateView();
    m_titles->setTitle(m_library ? titleFor(*m_library) : QString());
    refreshSummary();
}

void MainArea::refreshSummary()
{
    ++m_summaries;
    m_titles->setSummary(m_library ? summaryFor(*m_library) : QString());
}

// Returns a widget in every case, parented to this one. The cases that use m_library rely on
// refresh, which gets a kind other than nothing only from a live Library.
QWidget *MainArea::makeView(const Content &content)
{
    using Kind = Content::Kind;
    switch (content.kind) {
    case Kind::emptyProject:
        // The project is read again because Content carries only its ID. Without one, the blank
        // widget below is used.
        if (const auto project = m_library->selectedProject())
            return new EmptyProjectView(m_library, *project, this);
        break;
    case Kind::nothingPinned:
        return new EmptyState(tr("Nothing pinned yet"), QStringLiteral("pin"),
                              tr("Pin sessions from any project to watch them here, side by side."), this);
    case Kind::noSessions:
        return new EmptyState(tr("No sessions yet"), QStringLiteral("square.grid.2x2"),
                              tr("Press %1 and say what you want. Every session's agent shows up here.")
                                  .arg(Shortcuts::text(Shortcuts::key(Shortcuts::Command::newSession))),
                              this);
    case Kind::grid:
        return new SessionGrid(m_library, this);
    case Kind::focus:
        return new FocusView(m_library, content.ideaID, this);
    case Kind::compare:
        return new CompareView(m_library, content.projectID, this);
    case Kind::nothing:
        break;
    }
    return new QWidget(this);
}

void MainArea::updateView()
{
    // Only the grid takes a new list in place; the other kinds are replaced when their Content
    // changes.
    if (m_content.kind != Content::Kind::grid || !m_library)
        return;
    // The second argument is true when no single project is selected.
    if (auto *grid = qobject_cast<SessionGrid *>(m_view))
        grid->setIdeas(m_library->ideasInScope(), !m_library->selectedProject());
}

} // namespace lindric
