/*
 * Shows the scopes in a list over a bottom area with the opener card and two buttons, and turns
 * clicks, key moves and drops into calls on the Library. Choices run through chose() to the
 * Library's scope, and its change signal comes back through refreshSelection(), with m_applying
 * keeping the two from feeding each other. A timer repaints the rows with a working dot, tracked
 * in m_breathingRows from the model's signals, while the dots' opacity comes from one shared
 * clock.
 */
#include "App/Views/Shell/Sidebar.h"

#include "App/Model/Library/Library.h"
#include "App/Views/Shell/DroppedFolders.h"
#include "App/Views/Shell/FolderOpenerCard.h"
#include "App/Views/Shell/Shortcuts.h"
#include "App/Views/Shell/SidebarModel.h"
#include "App/Views/Shell/SidebarRowDelegate.h"
#include "LindricCore/AppInfo.h"
#include "LindricDesign/Components/GlassButton.h"
#include "LindricDesign/Components/Pulse.h"
#include "LindricDesign/Tokens/Motion.h"
#include "LindricDesign/Tokens/Status.h"
#include "LindricDesign/Tokens/Theme.h"
#include "Platform/Desktop/Desktop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QVBoxLayout>

namespace lindric {

namespace {

constexpr int bottomPadding = 16;
// Milliseconds between repaints of the working dots, about 30 a second.
constexpr int breathInterval = 33;

bool hasWorkingDot(const QModelIndex &index)
{
    // The model delivers one status per idea as plain ints, hence the cast for the comparison.
    const QList<int> statuses = index.data(SidebarModel::statusesRole).value<QList<int>>();
    return statuses.contains(int(Status::working));
}

bool offersFolders(const QMimeData *mime)
{
    // The URLs must yield at least one folder, so a drag of files alone is refused before the
    // drop.
    return mime && mime->hasUrls() && !DroppedFolders::folders(mime->urls()).isEmpty();
}

// The scope list. A change of one row's data repaints that row alone: the list
// view's own handling lays out and repaints every row for it, which a status
// change (many a second with several agents working) must not cost.
class ScopeList : public QListView {
public:
    using QListView::QListView;

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) override
    {
        // Skipping the list's own layout is sound only while a row's size does not depend on its
        // data. Changes over several rows, such as the model's full refresh, still take the normal
        // path.
        if (topLeft.isValid() && topLeft == bottomRight) {
            QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
            return;
        }
        QListView::dataChanged(topLeft, bottomRight, roles);
    }
};

} // namespace

Sidebar::Sidebar(Library *library, QWidget *parent) : QWidget(parent), m_library(library)
{
    setAcceptDrops(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_model = new SidebarModel(library, this);
    m_list = new ScopeList(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setModel(m_model);
    // The delegate gets a function rather than a value, so the opacity can be read afresh whenever
    // a row is painted.
    m_list->setItemDelegate(new SidebarRowDelegate([this] { return breath(); }, m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets the list measure one row and use that size for the rest; rows of differing heights
    // would be laid out wrongly.
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAttribute(Qt::WA_MacShowFocusRect, false);
    column->addWidget(m_list, 1);

    auto *bottom = new QWidget(this);
    // Kept as a member because refreshCard puts the opener card into it, above the buttons.
    m_bottom = new QVBoxLayout(bottom);
    m_bottom->setContentsMargins(bottomPadding, bottomPadding, bottomPadding, bottomPadding);
    m_bottom->setSpacing(8);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_open = new GlassButton(tr("Open a folder…"), GlassButton::Style::borderless, bottom);
    m_open->setSymbol(QStringLiteral("folder.badge.plus"));
    buttons->addWidget(m_open);
    buttons->addStretch(1);
    m_voice = new GlassButton(tr("Open by Voice"), GlassButton::Style::borderless, bottom);
    m_voice->setSymbol(QStringLiteral("mic"));
    m_voice->setIconOnly(true);
    m_voice->setAccessibleName(tr("Open by Voice"));
    m_voice->setToolTip(Shortcuts::hint(tr("Say a folder's name to open it"), Shortcuts::Command::openFolderByVoice));
    buttons->addWidget(m_voice);
    m_bottom->addLayout(buttons);
    column->addWidget(bottom);

    connect(m_open, &QAbstractButton::clicked, this, [this] {
        if (m_library)
            m_library->showOpenPanel();
    });
    connect(m_voice, &QAbstractButton::clicked, this, [this] {
        if (m_library)
            m_library->openByVoice();
    });
    // Covers moves by keyboard as well as by mouse. While refreshSelection applies the Library's
    // scope, m_applying is set and the move is not taken for a choice.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (!m_applying && current.isValid())
                    chose(current.row());
            });
    // Clicking the row that is already current raises no currentChanged, so clicks are followed
    // too. A click on another row can arrive by both ways; chose() then finds the scope already
    // set.
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) { chose(index.row()); });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_list->indexAt(at);
        if (!index.isValid())
            return;
        // Rows without a menu give null and end here. Otherwise exec blocks until the menu closes,
        // and the pointer then deletes it. The position is in the viewport's coordinates, so it is
        // the viewport that maps it.
        if (std::unique_ptr<QMenu> menu{menuForRow(index.row())})
            menu->exec(m_list->viewport()->mapToGlobal(at));
    });

    m_breathing = new QTimer(this);
    m_breathing->setInterval(breathInterval);
    connect(m_breathing, &QTimer::timeout, this, [this] {
        for (int row : std::as_const(m_breathingRows))
            m_list->update(m_model->index(row));
    });
    // Started once and left running, so the dots share one phase and the pulse does not begin anew
    // when the timer stops and starts.
    m_breathClock.start();
    // A reset clears the list's selection and may renumber the rows, so the selection is applied
    // again and the breathing rows are gathered from scratch.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_selectionSoon.request();
        refreshBreathing();
    });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &top, const QModelIndex &bottom) { refreshBreathing(top.row(), bottom.row()); });
    // The reduced-motion setting decides whether the timer may run, so a theme change has to check
    // it again.
    connect(&Theme::shared(), &Theme::changed, this, [this] { refreshBreathing(); });

    if (library) {
        connect(library, &Library::scopeChanged, this, [this] { m_selectionSoon.request(); });
        connect(library, &Library::folderOpenerChanged, this, [this] { m_cardSoon.request(); });
    }
    refreshSelection();
    refreshCard();
    refreshBreathing();
}

void Sidebar::chose(int row)
{
    if (m_applying || !m_library)
        return;
    const std::optional<Scope> scope = m_model->scopeAt(row);
    if (!scope) {
        // The header: keep the highlight where the scope is.
        m_selectionSoon.request();
        return;
    }
    // Setting an equal scope again is skipped, as one click may call this twice.
    if (m_library->scope() != scope)
        m_library->setScope(scope);
}

void Sidebar::refreshSelection()
{
    // The row is -1 without a Library, without a scope, or when the scope has no row in the list;
    // the highlight is then cleared.
    const int row = m_library ? m_model->rowOf(m_library->scope()) : -1;
    // The selection model emits currentChanged inside the calls below, so the flag has to be set
    // around them and cleared after.
    m_applying = true;
    if (row < 0) {
        m_list->selectionModel()->clear();
    } else {
        const QModelIndex index = m_model->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    m_applying = false;
}

void Sidebar::refreshCard()
{
    FolderOpener *opener = m_library ? m_library->folderOpener() : nullptr;
    // A card already showing this opener is kept along with its state. With neither card nor
    // opener the code goes on, deletes nothing and returns.
    if (m_card && m_card->opener() == opener)
        return;
    delete m_card;
    m_card = nullptr;
    if (!opener)
        return;
    m_card = new FolderOpenerCard(opener, m_bottom->parentWidget());
    m_bottom->insertWidget(0, m_card);
    m_card->show();
}

void Sidebar::refreshBreathing(int top, int bottom)
{
    const int rows = m_model->rowCount();
    // A negative bottom asks for a full pass: with 6 rows it becomes 5 and the old set is dropped
    // first. A call with 2 and 2 checks row 2 again and leaves the other entries alone.
    if (bottom < 0) {
        m_breathingRows.clear();
        bottom = rows - 1;
    }
    for (int row = qMax(0, top); row <= bottom && row < rows; ++row) {
        if (hasWorkingDot(m_model->index(row)))
            m_breathingRows.insert(row);
        else
            m_breathingRows.remove(row);
    }
    // Rows past the end after a shrink were cleared by the full pass of the reset.
    const bool any = !m_breathingRows.isEmpty() && !Theme::shared().reduceMotion();
    // Starting a running QTimer restarts its interval, so status changes closer together than 33
    // ms could keep it from ever firing. Hence the check that it is idle.
    if (any && !m_breathing->isActive())
        m_breathing->start();
    else if (!any)
        m_breathing->stop();
}

double Sidebar::breath() const
{
    // With reduced motion the dots hold a fixed opacity, and refreshBreathing keeps the timer
    // stopped.
    if (Theme::shared().reduceMotion())
        return Motion::reducedMotionDotOpacity;
    // The clock counts milliseconds and the pulse is given seconds: 1500 becomes 1.5.
    return Pulse::opacityAt(m_breathClock.elapsed() / 1000.0);
}

QMenu *Sidebar::menuForRow(int row)
{
    // The range is checked before kindAt, which throws for a row outside the list.
    if (!m_library || row < 0 || row >= m_model->rowCount() || m_model->kindAt(row) != SidebarModel::RowKind::project)
        return nullptr;
    // The actions keep the project's ID, not its row or address, because the list may change while
    // the menu is open. Each looks the project up when triggered and does nothing if it has gone.
    const QUuid projectID = m_model->index(row).data(SidebarModel::projectIDRole).toUuid();
    auto *menu = new QMenu(this);
    QAction *show = menu->addAction(tr("Show in Files"));
    connect(show, &QAction::triggered, this, [this, projectID] {
        if (!m_library)
            return;
        for (const Project &project : m_library->projects())
            if (project.id == projectID)
                return Desktop::reveal(project.path);
    });
    menu->addSeparator();
    QAction *remove = menu->addAction(tr("Remove from %1").arg(AppInfo::appName()));
    connect(remove, &QAction::triggered, this, [this, projectID] {
        if (!m_library)
            return;
        // Returning with the removal ends the loop at once, so it does not go on over a list that
        // the call may have changed.
        for (const Project &project : m_library->projects())
            if (project.id == projectID)
                return m_library->remove(project);
    });
    return menu;
}

void Sidebar::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt sends the later move and drop events only if the enter event is accepted.
    if (offersFolders(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Sidebar::dragMoveEvent(QDragMoveEvent *event)
{
    // Qt asks again as the pointer moves, so the answer has to be the same as on entry.
    if (offersFolders(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Sidebar::dropEvent(QDropEvent *event)
{
    const QStringList folders = event->mimeData()->hasUrls() ? DroppedFolders::folders(event->mimeData()->urls())
                                                             : QStringList();
    // Checked again at the drop, since the Library may have gone during the drag.
    if (folders.isEmpty() || !m_library) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    auto opening = DroppedFolders::open(m_library, folders);
}

} // namespace lindric
