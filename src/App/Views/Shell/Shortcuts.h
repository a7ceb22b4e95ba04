#pragma once
// The one table of the application's keys: every command the menus carry, the
// draft's agent chips and the terminal's pass-through list are made from it, and
// every hint that names a key takes its text from here. A focused terminal needs
// every plain Ctrl key, so no command uses plain Ctrl+letter.

#include <QKeySequence>
#include <QList>
#include <QString>

namespace lindric::Shortcuts {

enum class Command {
    newSession,               // "New Session"
    newSessionWithoutProject, // "New Session Without a Project"
    reopenClosed,             // "Reopen Closed Session"
    openFolder,               // "Open Folder…"
    openFolderByVoice,        // "Open Folder by Voice…"
    closeIdea,                // "Close Idea"
    pin,                      // "Pin" / "Unpin"
    focusIdea,                // "Focus on Idea" / "Show All in Grid"
    compare,                  // "Compare Results" / "Stop Comparing"
    toggleResult,             // "Show Result" / "Hide Result"
    reloadResult,             // "Reload Result"
    goTo,                     // "Go To…"
    nextWaiting,              // "Next Session That Needs You"
    nextSession,              // "Next Session"
    previousSession,          // "Previous Session"
    gallery,                  // "Gallery"
    settings,                 // "Settings…"
    quit,                     // "Quit"
    undo,                     // "Undo <name>" (plain Ctrl+Z suspends terminal programs)
};

// Every command, in the order above.
QList<Command> allCommands();

// The key bound to a command.
QKeySequence key(Command command);

// The key that selects the idea at a position of the scope, counted from 0
// (Alt+1 … Alt+9); empty past the ninth.
QKeySequence selectIdea(int position);

// The key of the draft's agent chip at a position counted from 0 (Ctrl+1 …
// Ctrl+3); empty past the third.
QKeySequence agentChip(int position);

// The key as the interface writes it ("Ctrl+Shift+T").
QString text(const QKeySequence &key);

// "<words> (<key>)", the form of tooltips that name their key.
QString hint(const QString &words, const QKeySequence &key);
QString hint(const QString &words, Command command);

// Every key above: commands, idea positions and agent chips. Each appears once.
QList<QKeySequence> allKeys();

// Lets every key of the table through a focused terminal to the window.
void passThroughTerminals();

} // namespace lindric::Shortcuts
