/*
 * Fills its area with a lone draft tile, shown while Library holds a draft, and opens a draft when
 * the view appears without one.
 */
#include "App/Views/Composer/EmptyProjectView.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Composer/DraftTile.h"
#include "LindricDesign/Tokens/Spacing.h"

#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace lindric {

EmptyProjectView::EmptyProjectView(Library *library, Project project, QWidget *parent)
    : QWidget(parent), m_library(library), m_project(std::move(project))
{
    auto *stack = new QVBoxLayout(this);
    const int padding = int(Spacing::s);
    stack->setContentsMargins(padding, padding, padding, padding);
    m_tile = new DraftTile(library, intro(m_project), this);
    stack->addWidget(m_tile);
    if (library)
        connect(library, &Library::draftChanged, this, &EmptyProjectView::scheduleRefresh);
    refresh();
}

QString EmptyProjectView::intro(const Project &project)
{
    // This kind has no folder to name, so the line speaks of the home folder.
    if (project.kind == ProjectKind::quick)
        return tr("A session with no project works in your home folder, like a new terminal tab.");
    return tr("A session works in %1 itself. Start another while it's open and that one gets its own copy, to try "
              "ideas side by side.")
        .arg(project.name);
}

void EmptyProjectView::scheduleRefresh()
{
    m_refreshSoon.request();
}

void EmptyProjectView::refresh()
{
    // Also hides the tile when the library is null or already gone.
    m_tile->setVisible(m_library && m_library->draft());
}

void EmptyProjectView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as a restored window, and opens no
    // draft.
    if (event->spontaneous() || !m_library)
        return;
    if (!m_library->draft())
        m_library->newSession(false);
    // Done at once, so the tile does not wait for the next turn.
    refresh();
}

} // namespace lindric
