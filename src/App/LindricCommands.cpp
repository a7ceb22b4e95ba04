/*
 * Builds the main window's menu bar once, then keeps the items' titles, visibility and enabled
 * state in step with the models. A chosen item acts on the Library, the Updater or the undo stack,
 * or emits a signal that asks the application for a window. The handlers leave the menus alone:
 * change signals from the models request a refresh, and refresh() reads the whole state again.
 * Handlers look up the selection when they run, since it may have changed since the titles were
 * set. The items must exist before the first refresh(), which uses most of them without a null
 * check.
 */
#include "App/LindricCommands.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Library/UndoStack.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "App/Model/Updates/Updater.h"
#include "LindricCore/AppInfo.h"
#include "Platform/Defaults/Defaults.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace lindric {

using Shortcuts::Command;

// The window is the QObject parent, so it deletes this object along with itself. The models are
// only pointed to, not owned.
LindricCommands::LindricCommands(Library &library, Updater &updater, UndoStack &undo, QMainWindow &window)
    : QObject(&window), m_library(&library), m_updater(&updater), m_undo(&undo), m_window(&window)
{
    build(window);

    // One handler without parameters serves every signal. The braced list below needs all its
    // signals to have the same member pointer type; one with other parameters needs a connect of
    // its own.
    const auto later = [this] { m_refresh.request(); };
    for (auto signal : {&Library::projectsChanged, &Library::scopeChanged, &Library::selectedIdeaIDsChanged,
                        &Library::sessionsChanged, &Library::layoutChanged, &Library::closedIdeasChanged,
                        &Library::isShowingResultChanged})
        connect(&library, signal, this, later);
    connect(&updater, &Updater::stateChanged, this, later);
    connect(&undo, &UndoStack::changed, this, later);
    // Of the settings, refresh() reads only this one, as the fallback for ideas with no remote
    // control choice of their own.
    connect(&Defaults::standard(), &Defaults::changed, this, [this](const QString &key) {
        if (key == SettingsKey::remoteControl)
            m_refresh.request();
    });
    // Called directly, so the titles and enabled states are right before any model has signalled a
    // change.
    refresh();
}

// Files the action under its command, which is how refresh() finds it again through action(). The
// shortcut works only while the action's own window is active, so it stays quiet in the separate
// settings and gallery windows.
QAction *LindricCommands::add(QMenu *menu, Command command, const QString &title)
{
    auto *action = menu->addAction(title);
    action->setShortcut(Shortcuts::key(command));
    action->setShortcutContext(Qt::WindowShortcut);
    m_actions.insert(command, action);
    return action;
}

void LindricCommands::build(QMainWindow &window)
{
    Library &library = *m_library;
    QMenuBar *bar = window.menuBar();

    // File
    QMenu *file = bar->addMenu(tr("&File"));
    // The Library is the context object here and below: the connection ends when it is destroyed,
    // so the captured reference is never used after that.
    connect(add(file, Command::newSession, tr("New Session")), &QAction::triggered, &library,
            [&library] { library.newSession(false); });
    connect(add(file, Command::newSessionWithoutProject, tr("New Session Without a Project")), &QAction::triggered,
            &library, [&library] { library.newSession(true); });
    connect(add(file, Command::reopenClosed, tr("Reopen Closed Session")), &QAction::triggered, &library,
            [&library] { library.reopenLastClosed(); });
    m_reopenMenu = file->addMenu(tr("Reopen Recently Closed"));
    // A fixed set of untitled items, made once. refresh() titles and shows as many as there are
    // closed ideas and hides the rest, so the menu is never rebuilt.
    for (int i = 0; i < listedClosed; ++i) {
        auto *item = m_reopenMenu->addAction(QString());
        // The item knows only its position and reads the list again when chosen. If the list has
        // shrunk to 2 entries, the item with i = 2 does nothing.
        connect(item, &QAction::triggered, this, [this, i] {
            const std::vector<ClosedIdea> closed = m_library->reopenable();
            if (i < int(closed.size()))
                m_library->reopen(closed[size_t(i)]);
        });
        m_closed.append(item);
    }
    m_reopenMenu->addSeparator();
    // Kept out of m_closed, so refresh() never hides it: closed ideas beyond the listed ones are
    // still reached through Go To.
    m_searchClosed = m_reopenMenu->addAction(tr("Search Closed Sessions…"));
    connect(m_searchClosed, &QAction::triggered, &library, [&library] { library.setShowingGoTo(true); });
    connect(add(file, Command::openFolder, tr("Open Folder…")), &QAction::triggered, &library,
            [&library] { library.showOpenPanel(); });
    connect(add(file, Command::openFolderByVoice, tr("Open Folder by Voice…")), &QAction::triggered, &library,
            [&library] { library.openByVoice(); });
    file->addSeparator();
    connect(add(file, Command::closeIdea, tr("Close Idea")), &QAction::triggered, &library, [&library] {
        if (const std::optional<Idea> idea = library.selectedIdea())
            library.close(*idea);
    });
    file->addSeparator();
    connect(add(file, Command::settings, tr("Settings…")), &QAction::triggered, this,
            &LindricCommands::settingsRequested);
    add(file, Command::quit, tr("Quit"))->setMenuRole(QAction::QuitRole);
    // Queued, so the quit runs from the event loop once the menu's own handling of the click has
    // returned.
    connect(action(Command::quit), &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    // Edit
    QMenu *edit = bar->addMenu(tr("&Edit"));
    connect(add(edit, Command::undo, tr("Undo")), &QAction::triggered, this, &LindricCommands::undo);

    // Idea
    QMenu *idea = bar->addMenu(tr("&Idea"));
    connect(add(idea, Command::pin, tr("Pin")), &QAction::triggered, &library, [&library] {
        if (const std::optional<Idea> selected = library.selectedIdea())
            library.togglePin(*selected);
    });
    // Items without a shortcut skip add() and are held in members, so action() does not know them.
    m_remoteControl = idea->addAction(tr("Turn Off Remote Control"));
    connect(m_remoteControl, &QAction::triggered, &library, [&library] {
        if (const std::optional<Idea> selected = library.selectedIdea())
            library.toggleRemoteControl(*selected);
    });
    m_keep = idea->addAction(tr("Keep This One"));
    connect(m_keep, &QAction::triggered, &library, [&library] {
        if (const std::optional<Idea> selected = library.selectedIdea())
            library.keep(*selected);
    });
    idea->addSeparator();
    connect(add(idea, Command::focusIdea, tr("Focus on Idea")), &QAction::triggered, &library, [&library] {
        if (!library.selectedIdea())
            return;
        // Any layout other than focus leads to focus, and focus leads to the grid. Starting from
        // compare, two uses end in the grid, not back in compare.
        library.setLayout(library.shownLayout() == Layout::focus ? Layout::grid : Layout::focus);
    });
    connect(add(idea, Command::compare, tr("Compare Results")), &QAction::triggered, &library, [&library] {
        if (!library.canCompare())
            return;
        library.setLayout(library.shownLayout() == Layout::compare ? Layout::grid : Layout::compare);
    });
    connect(add(idea, Command::toggleResult, tr("Show Result")), &QAction::triggered, &library, [&library] {
        if (library.shownLayout() == Layout::focus)
            library.setShowingResult(!library.isShowingResult());
    });
    connect(add(idea, Command::reloadResult, tr("Reload Result")), &QAction::triggered, this, [this] {
        // The result itself stays as it is; raising the revision by one is what marks it as due
        // for a reload.
        if (IdeaSession *session = selectedSession(); session && session->result())
            session->setRevision(session->revision() + 1);
    });
    idea->addSeparator();
    // Shortcuts belong to positions, not ideas: item 0 selects whichever idea is first at that
    // moment. refresh() fills in the titles.
    for (int i = 0; i < listedIdeas; ++i) {
        auto *item = idea->addAction(QString());
        item->setShortcut(Shortcuts::selectIdea(i));
        item->setShortcutContext(Qt::WindowShortcut);
        connect(item, &QAction::triggered, &library, [&library, i] { library.selectIdea(i); });
        m_ideas.append(item);
    }

    // Go
    QMenu *go = bar->addMenu(tr("&Go"));
    connect(add(go, Command::goTo, tr("Go To…")), &QAction::triggered, &library,
            [&library] { library.setShowingGoTo(!library.isShowingGoTo()); });
    connect(add(go, Command::nextWaiting, tr("Next Session That Needs You")), &QAction::triggered, &library,
            [&library] { library.jumpToWaiting(); });
    go->addSeparator();
    connect(add(go, Command::nextSession, tr("Next Session")), &QAction::triggered, &library,
            [&library] { library.selectAdjacent(1); });
    connect(add(go, Command::previousSession, tr("Previous Session")), &QAction::triggered, &library,
            [&library] { library.selectAdjacent(-1); });

    // Debug
    QMenu *debug = bar->addMenu(tr("&Debug"));
    connect(add(debug, Command::gallery, tr("Gallery")), &QAction::triggered, this,
            &LindricCommands::galleryRequested);

    // Help
    QMenu *help = bar->addMenu(tr("&Help"));
    // Without an updater the item is never made, and refresh() tests m_update for that reason.
    if (Updater::isAvailable()) {
        m_update = help->addAction(tr("Check for Updates…"));
        connect(m_update, &QAction::triggered, this, [this] {
            if (!m_updater)
                return;
            // One item with two jobs, chosen by the state at the click: restart when an update is
            // ready, otherwise check for one.
            if (m_updater->state().isReady()) {
                m_updater->restartToUpdate();
                return;
            }
            auto checking = m_updater->check(Updater::CheckSource::fromMenu);
        });
        help->addSeparator();
    }
    m_about = help->addAction(tr("About %1").arg(menuTitle(AppInfo::appName())));
    m_about->setMenuRole(QAction::AboutRole);
    connect(m_about, &QAction::triggered, this, &LindricCommands::about);
}

QAction *LindricCommands::reopenMenuAction() const
{
    return m_reopenMenu->menuAction();
}

// Hidden and disabled items are included, as only separators are skipped. A submenu's own item
// comes just before its entries.
QList<QAction *> LindricCommands::allActions() const
{
    QList<QAction *> all;
    if (!m_window)
        return all;
    // Depth first through each menu of the bar; a submenu counts as its item.
    const std::function<void(QMenu *)> walk = [&](QMenu *menu) {
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            all.append(action);
            if (QMenu *submenu = action->menu())
                walk(submenu);
        }
    };
    for (QAction *top : m_window->menuBar()->actions())
        if (QMenu *menu = top->menu())
            walk(menu);
    return all;
}

// Null when nothing is selected, so callers test the pointer before using it.
IdeaSession *LindricCommands::selectedSession() const
{
    const std::optional<Idea> idea = m_library->selectedIdea();
    return idea ? m_library->session(idea->id) : nullptr;
}

bool LindricCommands::canKeep() const
{
    const std::optional<Idea> idea = m_library->selectedIdea();
    if (!idea)
        return false;
    const std::optional<Project> project = m_library->project(idea->id);
    // An idea with no inPlace value counts as not in place and can be kept.
    return project && project->kind != ProjectKind::quick && !idea->inPlace.value_or(false);
}

// Keeps a single resultChanged connection, to the selected session. refresh() calls this each
// time, so an unchanged session must return early; otherwise connections would be dropped and
// remade for nothing.
void LindricCommands::followSelectedSession()
{
    IdeaSession *session = selectedSession();
    if (session == m_followed)
        return;
    // On the first call the handle is still empty, and disconnecting an empty handle does nothing.
    disconnect(m_followedResult);
    m_followed = session;
    if (session)
        m_followedResult = connect(session, &IdeaSession::resultChanged, this, [this] { m_refresh.request(); });
}

// Makes any text fit for a menu item: one line, limited length, no accidental mnemonics. With a
// limit of 10, "Draft a plan" (12 characters) becomes "Draft a p…", 9 characters and the ellipsis.
QString LindricCommands::menuTitle(const QString &text)
{
    QString line = text.simplified();
    if (line.size() > longestTitle)
        line = line.left(longestTitle - 1).trimmed() + QChar(0x2026);
    // Doubled last, so the cut can't split a pair: "A & B" becomes "A && B" and is shown with one
    // ampersand. The returned string may therefore exceed the limit.
    return line.replace(u'&', QStringLiteral("&&"));
}

void LindricCommands::undo()
{
    // Returning here also leaves the current notice in place when there is nothing to undo.
    if (!m_undo || !m_undo->canUndo())
        return;
    // The notice goes first: it may offer this very reversal, and what the
    // undo reports (a failure, a refusal) must be the notice that stays.
    if (m_library)
        m_library->setNotice(std::nullopt);
    m_undo->undo();
}

void LindricCommands::about()
{
    const QString name = AppInfo::appName();
    // The name goes in unescaped, unlike in the menu, because a message box's text has no
    // mnemonics. Passing both values to one arg() call keeps a "%2" inside the name from being
    // replaced.
    QMessageBox::about(m_window, tr("About %1").arg(name),
                       tr("%1 %2\nTry ideas side by side. Keep the one you like.").arg(name, AppInfo::version()));
}

// Derives every changing item from the current state and remembers nothing between calls except
// the followed session, so running it more often than needed is harmless.
void LindricCommands::refresh()
{
    if (!m_library)
        return;
    Library &library = *m_library;
    followSelectedSession();
    const std::optional<Idea> selected = library.selectedIdea();
    const Layout shown = library.shownLayout();
    const std::vector<ClosedIdea> reopenable = library.reopenable();

    action(Command::reopenClosed)->setEnabled(!reopenable.empty());
    m_reopenMenu->menuAction()->setEnabled(!reopenable.empty());
    // With 3 reopenable ideas, items 0 to 2 get titles and any later ones are hidden.
    for (int i = 0; i < listedClosed; ++i) {
        QAction *item = m_closed[i];
        const bool listed = i < int(reopenable.size());
        item->setVisible(listed);
        if (listed)
            item->setText(menuTitle(reopenable[size_t(i)].idea.title));
    }
    action(Command::closeIdea)->setEnabled(selected.has_value());

    QAction *pin = action(Command::pin);
    pin->setEnabled(selected.has_value());
    pin->setText(selected && selected->pinnedAt ? tr("Unpin") : tr("Pin"));

    // The idea's own choice wins over the setting: false on the idea gives "Turn On" even if the
    // setting is on. With no selection the title falls back to "Turn Off", on a disabled item.
    const bool wantsRemote = !selected
                             || selected->remoteControl.value_or(
                                 Defaults::standard().boolean(SettingsKey::remoteControl));
    m_remoteControl->setText(wantsRemote ? tr("Turn Off Remote Control") : tr("Turn On Remote Control"));
    m_remoteControl->setEnabled(selected && selected->agent == AgentKind::claude);
    m_keep->setEnabled(canKeep());

    // Titles of the toggles name what the next click does, not the present state.
    QAction *focus = action(Command::focusIdea);
    focus->setText(shown == Layout::focus ? tr("Show All in Grid") : tr("Focus on Idea"));
    focus->setEnabled(selected.has_value());
    QAction *compare = action(Command::compare);
    compare->setText(shown == Layout::compare ? tr("Stop Comparing") : tr("Compare Results"));
    compare->setEnabled(library.canCompare());
    QAction *result = action(Command::toggleResult);
    result->setText(library.isShowingResult() ? tr("Hide Result") : tr("Show Result"));
    // Matches the handler, which ignores the command outside the focus layout.
    result->setEnabled(shown == Layout::focus);
    IdeaSession *session = selectedSession();
    action(Command::reloadResult)->setEnabled(session && session->result());

    const std::vector<Idea> ideas = library.ideasInScope();
    // Hiding a surplus item also turns off its shortcut, since Qt treats an invisible action as
    // disabled.
    for (int i = 0; i < listedIdeas; ++i) {
        QAction *item = m_ideas[i];
        const bool listed = i < int(ideas.size());
        item->setVisible(listed);
        if (listed)
            item->setText(menuTitle(ideas[size_t(i)].title));
    }
    // Stepping needs a second idea to go to.
    action(Command::nextSession)->setEnabled(ideas.size() >= 2);
    action(Command::previousSession)->setEnabled(ideas.size() >= 2);

    QAction *undoAction = action(Command::undo);
    undoAction->setText(m_undo ? menuTitle(m_undo->undoText()) : tr("Undo"));
    undoAction->setEnabled(m_undo && m_undo->canUndo());

    if (m_update && m_updater) {
        const Updater::State state = m_updater->state();
        m_update->setText(state.isReady() ? tr("Restart to Update to %1").arg(menuTitle(state.version))
                                          : tr("Check for Updates…"));
        // Disabled during a check, so the menu can't start another one on top of it.
        m_update->setEnabled(state.kind != Updater::State::Kind::checking);
    }
}

} // namespace lindric
