/*
 * Turns a list of ideas into a row of tabs, reusing the tabs that exist. setIdeas decides which
 * tabs there are and their order, and ends by applying the selection. After that, Library signals
 * and the status follower touch single tabs or the highlight. A click changes only the Library's
 * selection; the highlight follows from its change signal.
 */
#include "App/Views/Shell/IdeaTabs.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Views/Grid/IdeaActions.h"
#include "LindricDesign/Components/IdeaTab.h"

#include <QHBoxLayout>
#include <QMenu>

#include <memory>

namespace lindric {

namespace {

// A null library or an idea without a session counts as idle.
Status statusOf(const Library *library, const QUuid &ideaID)
{
    const IdeaSession *session = library ? library->session(ideaID) : nullptr;
    return session ? toStatus(session->status()) : Status::idle;
}

} // namespace

IdeaTabs::IdeaTabs(Library *library, QWidget *parent)
    : QWidget(parent), m_library(library),
      m_statuses(this, library, [this](const QUuid &ideaID) { refreshStatus(ideaID); })
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(4, 4, 4, 4);
    m_row->setSpacing(2);
    if (library) {
        for (auto signal : {&Library::selectedIdeaIDsChanged, &Library::scopeChanged, &Library::projectsChanged})
            connect(library, signal, this, [this] { m_selectionSoon.request(); });
        // A session made for an idea already shown (a reopen, a restart) brings its status.
        connect(library, &Library::sessionAdded, this, &IdeaTabs::refreshStatus);
        connect(library, &Library::sessionRemoved, this, &IdeaTabs::refreshStatus);
    }
}

QList<IdeaTab *> IdeaTabs::tabs() const
{
    QList<IdeaTab *> shown;
    for (const QUuid &id : m_order)
        shown.append(m_tabs.value(id));
    return shown;
}

void IdeaTabs::setIdeas(const std::vector<Idea> &ideas)
{
    QHash<QUuid, IdeaTab *> kept;
    std::vector<QUuid> order;
    for (const Idea &idea : ideas) {
        // The first of two ideas with the same ID wins. A second pass would find the tab already
        // taken and make another, losing track of the first.
        if (kept.contains(idea.id))
            continue;
        // Taking each reused tab out of m_tabs leaves there just the tabs whose ideas are gone,
        // which are deleted after the loop.
        IdeaTab *tab = m_tabs.take(idea.id);
        if (!tab) {
            tab = new IdeaTab(idea.title, statusOf(m_library, idea.id), false, this);
            // The handlers outlive the caller's vector, so they capture a copy of the ID.
            const QUuid id = idea.id;
            tab->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(tab, &QAbstractButton::clicked, this, [this, id] {
                if (!m_library)
                    return;
                if (const auto stored = m_library->storedIdea(id))
                    m_library->select(*stored);
            });
            connect(tab, &QWidget::customContextMenuRequested, this,
                    [this, id, tab](const QPoint &at) {
                        if (std::unique_ptr<QMenu> menu{menuFor(id)})
                            menu->exec(tab->mapToGlobal(at));
                    });
        }
        tab->setTitle(idea.title);
        tab->setToolTip(idea.task);
        kept.insert(idea.id, tab);
        order.push_back(idea.id);
    }
    qDeleteAll(m_tabs);
    m_tabs = std::move(kept);
    // Inserting a widget the row already holds moves it. Going from A, B, C to C, A, B puts C at
    // 0, A at 1 and B at 2, with no tab remade.
    if (order != m_order) {
        for (int i = 0; i < int(order.size()); ++i)
            m_row->insertWidget(i, m_tabs.value(order[size_t(i)]));
        m_order = std::move(order);
    }
    refreshSelection();
}

void IdeaTabs::refreshSelection()
{
    const auto selected = m_library ? m_library->selectedIdea() : std::nullopt;
    for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it)
        it.value()->setSelected(selected && selected->id == it.key());
}

void IdeaTabs::refreshStatus(const QUuid &ideaID)
{
    // The signal may name an idea that has no tab here; value() then gives null.
    if (IdeaTab *tab = m_tabs.value(ideaID))
        tab->setStatus(statusOf(m_library, ideaID));
}

QMenu *IdeaTabs::menuFor(const QUuid &ideaID)
{
    auto *menu = new QMenu(this);
    if (m_library)
        IdeaActions::fill(menu, m_library, ideaID);
    return menu;
}

} // namespace lindric
