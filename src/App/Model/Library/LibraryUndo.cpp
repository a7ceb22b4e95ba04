// Notices with an Undo button, registered with the main window's undo stack.

#include "App/Model/Library/Library.h"

namespace lindric {

void Library::setUndoStack(UndoStack *stack)
{
    m_undoStack = stack;
}

void Library::offerUndo(const QString &, const QString &, Reversal) {}

} // namespace lindric
