/*
 * Binds commands, idea positions and agent chips to key sequences, and derives tooltips and the
 * terminal's pass-through list from those bindings. key(), selectIdea() and agentChip() hold the
 * bindings; allKeys() collects them and passThroughTerminals() hands them to TerminalView. A new
 * command has to be entered in both allCommands() and key().
 */
#include "App/Views/Shell/Shortcuts.h"

#include "Platform/Terminal/TerminalView.h"

namespace lindric::Shortcuts {

QList<Command> allCommands()
{
    // Written by hand beside the enum: a command left out would still have a key, but allKeys
    // would miss it and a focused terminal would not be told to let it through.
    return {Command::newSession, Command::newSessionWithoutProject, Command::reopenClosed,
            Command::openFolder, Command::openFolderByVoice, Command::closeIdea,
            Command::pin, Command::focusIdea, Command::compare,
            Command::toggleResult, Command::reloadResult, Command::goTo,
            Command::nextWaiting, Command::nextSession, Command::previousSession,
            Command::gallery, Command::settings, Command::quit,
            Command::undo};
}

QKeySequence key(Command command)
{
    // There is no default case, so a compiler that checks enum switches can point out a command
    // without a key.
    switch (command) {
    case Command::newSession: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T);
    case Command::newSessionWithoutProject: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N);
    case Command::reopenClosed: return QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_T);
    case Command::openFolder: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O);
    case Command::openFolderByVoice: return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O);
    case Command::closeIdea: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W);
    case Command::pin: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P);
    case Command::focusIdea: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return);
    case Command::compare: return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C);
    case Command::toggleResult: return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I);
    case Command::reloadResult: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
    case Command::goTo: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K);
    case Command::nextWaiting: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J);
    case Command::nextSession: return QKeySequence(Qt::CTRL | Qt::Key_PageDown);
    case Command::previousSession: return QKeySequence(Qt::CTRL | Qt::Key_PageUp);
    case Command::gallery: return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_G);
    case Command::settings: return QKeySequence(Qt::CTRL | Qt::Key_Comma);
    case Command::quit: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q);
    case Command::undo: return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z);
    }
    return {};
}

QKeySequence selectIdea(int position)
{
    if (position < 0 || position > 8)
        return {};
    // Digit keys have consecutive codes, so position 0 gives Alt+1 and 8 gives Alt+9. Position 9
    // would run on to the colon key, hence the check above.
    return QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + position));
}

QKeySequence agentChip(int position)
{
    if (position < 0 || position > 2)
        return {};
    return QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + position));
}

QString text(const QKeySequence &key)
{
    return key.toString(QKeySequence::NativeText);
}

QString hint(const QString &words, const QKeySequence &key)
{
    // Both values go into one arg call, so a "%2" inside the words is not taken for the key's
    // place.
    return QStringLiteral("%1 (%2)").arg(words, text(key));
}

QString hint(const QString &words, Command command)
{
    return hint(words, key(command));
}

QList<QKeySequence> allKeys()
{
    QList<QKeySequence> keys;
    for (Command c : allCommands())
        keys.append(key(c));
    // The two loop limits repeat the bounds in selectIdea and agentChip; going past them would add
    // empty sequences. Together with the 19 commands this makes 31 keys.
    for (int i = 0; i < 9; ++i)
        keys.append(selectIdea(i));
    for (int i = 0; i < 3; ++i)
        keys.append(agentChip(i));
    return keys;
}

void passThroughTerminals()
{
    // This is a reference to the terminal's own list, extended in place. The contains check makes
    // a second call add nothing.
    QList<QKeySequence> &through = TerminalView::appShortcuts();
    for (const QKeySequence &k : allKeys())
        if (!through.contains(k))
            through.append(k);
}

} // namespace lindric::Shortcuts
