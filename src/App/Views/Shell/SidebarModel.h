#pragma once
// The rows of the sidebar's list: "Pinned" and "All Sessions" with their
// counts, the quick-sessions project when there is one, the "Projects" header
// and one row per open project with the status of each of its ideas.
//
// Main thread. Holds the Library in a QPointer. A change of the projects is
// applied on the next turn: in place when the rows stay the same (one
// dataChanged), else by rebuilding the rows. A session's status change
// announces only its project's row; the model is never reset for it.

#include "App/Model/Library/LibraryTypes.h"
#include "App/Views/NextTurn.h"
#include "App/Views/Shell/StatusFollower.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QUuid>

#include <optional>
#include <vector>

namespace lindric {

class Library;

class SidebarModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind { pinned, all, quickProject, header, project };

    enum Role {
        kindRole = Qt::UserRole + 1, // int(RowKind)
        countRole,                   // int: the scope rows' count
        symbolRole,                  // QString: the scope rows' symbol
        projectIDRole,               // QUuid: the project rows' project
        glyphRole,                   // int(GlyphKind)
        hueRole,                     // int(ProjectHue)
        statusesRole,                // QList<int>: int(Status) per idea, in idea order
    };

    explicit SidebarModel(Library *library, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The scope a row stands for; none for the header.
    std::optional<Scope> scopeAt(int row) const;
    // The row of a scope; -1 when no row has it.
    int rowOf(const std::optional<Scope> &scope) const;
    RowKind kindAt(int row) const;

    // How many times the rows were rebuilt; for tests.
    int rebuildCount() const { return m_rebuilds; }

private:
    struct Row {
        RowKind kind;
        QUuid projectID{};
        bool operator==(const Row &) const = default;
    };

    void refresh();
    void statusChanged(const QUuid &ideaID);
    std::vector<Row> rowsFor() const;
    QVariant projectData(const QUuid &projectID, int role) const;
    QVariant scopeData(RowKind kind, int role) const;

    QPointer<Library> m_library;
    std::vector<Row> m_rows;
    const Project *findProject(const QUuid &projectID) const;

    // Which project row shows an idea's dot.
    QHash<QUuid, int> m_rowOfIdea;
    // Where each project was in the Library's list at the last refresh.
    QHash<QUuid, int> m_projectIndex;
    int m_rebuilds = 0;
    NextTurn m_refreshSoon{this, [this] { refresh(); }};
    StatusFollower m_statuses;
};

} // namespace lindric
