#pragma once
// The menu bar of the main window: every application command as one QAction
// made from the key table (Shortcuts.h), in the File, Edit, Idea, Go, Debug and
// Help menus. Each item calls one operation of the Library, the selected
// idea's session, the Updater or the undo stack, or asks its owner for a
// window; titles and enabled states follow the model, refreshed once on the
// next event-loop turn after any burst of changes.
//
// Main thread. LindricApp creates it with the main window, which parents it,
// and connects its window requests. The actions live in the window's context,
// so their keys work wherever the keyboard focus is in that window (a focused
// terminal lets them through).

#include "App/Views/NextTurn.h"
#include "App/Views/Shell/Shortcuts.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QAction;
class QMainWindow;
class QMenu;

namespace lindric {

class IdeaSession;
class Library;
class UndoStack;
class Updater;

class LindricCommands : public QObject {
    Q_OBJECT
public:
    // The ideas the Idea menu lists, and the closed ones its submenu lists.
    static constexpr int listedIdeas = 9;
    static constexpr int listedClosed = 10;
    // The longest menu title taken from the library, in characters.
    static constexpr int longestTitle = 60;

    LindricCommands(Library &library, Updater &updater, UndoStack &undo, QMainWindow &window);

    // The action of a command (the undo action for Command::undo).
    QAction *action(Shortcuts::Command command) const { return m_actions.value(command); }
    // The update item; none when updates are unavailable.
    QAction *updateAction() const { return m_update; }
    QAction *aboutAction() const { return m_about; }
    QAction *remoteControlAction() const { return m_remoteControl; }
    QAction *keepAction() const { return m_keep; }
    QMenu *reopenMenu() const { return m_reopenMenu; }
    QAction *reopenMenuAction() const;
    QAction *searchClosedAction() const { return m_searchClosed; }
    // The Idea menu's idea items (always nine; those past the scope hidden) and
    // the submenu's closed items (always ten; likewise).
    const QList<QAction *> &ideaActions() const { return m_ideas; }
    const QList<QAction *> &closedActions() const { return m_closed; }
    // Every action the menus hold, separators and submenus left out.
    QList<QAction *> allActions() const;

    // Brings every title and enabled state up to date now.
    void refresh();

    // A library text as a menu title: "&" kept literal, one line, elided.
    static QString menuTitle(const QString &text);

signals:
    void settingsRequested();
    void galleryRequested();

private:
    QAction *add(QMenu *menu, Shortcuts::Command command, const QString &title);
    void build(QMainWindow &window);
    IdeaSession *selectedSession() const;
    bool canKeep() const;
    void followSelectedSession();
    void undo();
    void about();

    QPointer<Library> m_library;
    QPointer<Updater> m_updater;
    QPointer<UndoStack> m_undo;
    QPointer<QMainWindow> m_window;
    QHash<Shortcuts::Command, QAction *> m_actions;
    QAction *m_update = nullptr;
    QAction *m_about = nullptr;
    QAction *m_remoteControl = nullptr;
    QAction *m_keep = nullptr;
    QAction *m_searchClosed = nullptr;
    QMenu *m_reopenMenu = nullptr;
    QList<QAction *> m_ideas;
    QList<QAction *> m_closed;
    QPointer<IdeaSession> m_followed;
    QMetaObject::Connection m_followedResult;
    NextTurn m_refresh{this, [this] { refresh(); }};
};

} // namespace lindric
