/*
 * Presents the Library's scopes as a flat list: rows hold just a kind and a project ID, and names,
 * counts and statuses are read from the Library when a view asks. refresh() rebuilds the rows on
 * the turn after a project change and resets the model only if they differ. Status changes skip
 * that: statusChanged() finds the idea's row in a map made by the last refresh and announces that
 * row alone.
 */
#include "App/Views/Shell/SidebarModel.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "LindricDesign/Components/GlyphKind.h"
#include "LindricDesign/Tokens/Status.h"

namespace lindric {

SidebarModel::SidebarModel(Library *library, QObject *parent)
    : QAbstractListModel(parent), m_library(library),
      m_statuses(this, library, [this](const QUuid &ideaID) { statusChanged(ideaID); })
{
    // Without a Library the model still has its two fixed rows, but data() returns nothing for
    // them.
    if (library) {
        connect(library, &Library::projectsChanged, this, [this] { m_refreshSoon.request(); });
        // A session that comes or goes changes its idea's dot.
        connect(library, &Library::sessionAdded, this, &SidebarModel::statusChanged);
        connect(library, &Library::sessionRemoved, this, &SidebarModel::statusChanged);
    }
    refresh();
}

int SidebarModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

SidebarModel::RowKind SidebarModel::kindAt(int row) const
{
    // at() throws for a row out of range, so callers check it first; scopeAt checks for itself.
    return m_rows.at(size_t(row)).kind;
}

std::optional<Scope> SidebarModel::scopeAt(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return std::nullopt;
    const Row &r = m_rows[size_t(row)];
    switch (r.kind) {
    case RowKind::pinned: return Scope::pinned();
    case RowKind::all: return Scope::all();
    case RowKind::quickProject:
    case RowKind::project: return Scope::project(r.projectID);
    case RowKind::header: return std::nullopt;
    }
    return std::nullopt;
}

int SidebarModel::rowOf(const std::optional<Scope> &scope) const
{
    // Turned away before the search: the header row's scope is empty too and would otherwise
    // match.
    if (!scope)
        return -1;
    for (int i = 0; i < int(m_rows.size()); ++i)
        if (scopeAt(i) == scope)
            return i;
    return -1;
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex &index) const
{
    // The header stays enabled so that clicks on it still reach the sidebar, which then puts the
    // highlight back.
    if (!index.isValid() || kindAt(index.row()) == RowKind::header)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()) || !m_library)
        return {};
    const Row &row = m_rows[size_t(index.row())];
    if (role == kindRole)
        return int(row.kind);
    switch (row.kind) {
    case RowKind::header:
        return role == Qt::DisplayRole ? QVariant(tr("Projects")) : QVariant();
    case RowKind::pinned:
    case RowKind::all:
        return scopeData(row.kind, role);
    case RowKind::quickProject:
    case RowKind::project:
        return projectData(row.projectID, role);
    }
    return {};
}

QVariant SidebarModel::scopeData(RowKind kind, int role) const
{
    const bool pinned = kind == RowKind::pinned;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return pinned ? tr("Pinned") : tr("All Sessions");
    case symbolRole:
        return pinned ? QStringLiteral("pin") : QStringLiteral("square.grid.2x2");
    case countRole: {
        if (pinned)
            return int(m_library->pinnedIdeas().size());
        // Adds up the ideas of the projects: with 3, 0 and 2 ideas the count is 5.
        int count = 0;
        for (const Project &project : m_library->projects())
            count += int(project.ideas.size());
        return count;
    }
    default:
        return {};
    }
}

// The result points into the Library's own list, so use it at once and do not keep it past a
// change of that list. Null means the project is gone.
const Project *SidebarModel::findProject(const QUuid &projectID) const
{
    const auto &projects = m_library->projects();
    // The list may have changed since the last refresh (which is on its way):
    // the remembered place is checked, and searched for when it is stale.
    const int at = m_projectIndex.value(projectID, -1);
    if (at >= 0 && at < int(projects.size()) && projects[size_t(at)].id == projectID)
        return &projects[size_t(at)];
    const auto found = std::find_if(projects.begin(), projects.end(), [&](const Project &p) { return p.id == projectID; });
    return found == projects.end() ? nullptr : &*found;
}

QVariant SidebarModel::projectData(const QUuid &projectID, int role) const
{
    const Project *found = findProject(projectID);
    if (!found)
        return {};
    const Project &project = *found;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return project.name;
    case projectIDRole:
        return project.id;
    case glyphRole:
        return int(glyphKind(project.kind));
    case hueRole:
        return int(ProjectHues::shown(project.hue));
    case statusesRole: {
        QList<int> statuses;
        statuses.reserve(qsizetype(project.ideas.size()));
        // Gives one status per idea in the project's order, with idle for an idea that has no
        // session. Two ideas, one working and one without a session, give working, then idle.
        for (const Idea &idea : project.ideas) {
            const IdeaSession *session = m_library->session(idea.id);
            statuses.append(int(session ? toStatus(session->status()) : Status::idle));
        }
        return QVariant::fromValue(statuses);
    }
    default:
        return {};
    }
}

std::vector<SidebarModel::Row> SidebarModel::rowsFor() const
{
    // The order here is the order on screen. With a quick project and two open projects it gives
    // pinned, all, quick project, header and two projects, six rows; without open projects the
    // header is left out.
    std::vector<Row> rows{{RowKind::pinned}, {RowKind::all}};
    if (!m_library)
        return rows;
    if (const auto quick = m_library->quickProject())
        rows.push_back({RowKind::quickProject, quick->id});
    const std::vector<Project> open = m_library->openProjects();
    if (!open.empty())
        rows.push_back({RowKind::header});
    for (const Project &project : open)
        rows.push_back({RowKind::project, project.id});
    return rows;
}

void SidebarModel::refresh()
{
    // Rebuilt before any signal goes out, because listeners read project data from inside the
    // signal, and findProject looks here first.
    m_projectIndex.clear();
    if (m_library) {
        const auto &projects = m_library->projects();
        for (int i = 0; i < int(projects.size()); ++i)
            m_projectIndex.insert(projects[size_t(i)].id, i);
    }
    std::vector<Row> rows = rowsFor();
    // With the same rows, only names, counts or statuses can differ, so a data change is enough
    // and the view keeps its selection and scroll position. A reset would lose the selection.
    if (rows == m_rows) {
        if (!m_rows.empty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    } else {
        ++m_rebuilds;
        // The rows have to be swapped between these two calls, so that views drop their old
        // indexes before the new rows appear.
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    // Maps each idea to its project's row: if the project in row 4 has two ideas, both lead to 4.
    // It is built last because it needs the final row numbers.
    m_rowOfIdea.clear();
    if (!m_library)
        return;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        const Row &row = m_rows[size_t(i)];
        if (row.kind != RowKind::project && row.kind != RowKind::quickProject)
            continue;
        if (const Project *project = findProject(row.projectID))
            for (const Idea &idea : project->ideas)
                m_rowOfIdea.insert(idea.id, i);
    }
}

void SidebarModel::statusChanged(const QUuid &ideaID)
{
    const auto found = m_rowOfIdea.constFind(ideaID);
    // An idea that the last refresh did not see has no row yet; its status is read when a later
    // refresh brings it in.
    if (found == m_rowOfIdea.cend())
        return;
    const QModelIndex row = index(*found);
    // Naming a single row is what lets the sidebar's list repaint it without a new layout.
    emit dataChanged(row, row, {statusesRole});
}

} // namespace lindric
