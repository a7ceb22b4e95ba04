#pragma once
// What the main area shows for a project without ideas: the draft tile alone,
// filling the area with an intro line about where the session will work.
// Each time it appears without a draft it opens one.
//
// Main thread. Holds the Library in a QPointer; shows the tile while a draft
// exists and nothing otherwise.

#include "LindricCore/Records.h"

#include "App/Views/NextTurn.h"

#include <QPointer>
#include <QWidget>

namespace lindric {

class DraftTile;
class Library;

class EmptyProjectView : public QWidget {
    Q_OBJECT
public:
    EmptyProjectView(Library *library, Project project, QWidget *parent = nullptr);

    // The intro line for the project.
    static QString intro(const Project &project);
    DraftTile *tile() const { return m_tile; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void scheduleRefresh();
    void refresh();

    QPointer<Library> m_library;
    Project m_project;
    DraftTile *m_tile = nullptr;
    NextTurn m_refreshSoon{this, [this] { refresh(); }};
};

} // namespace lindric
