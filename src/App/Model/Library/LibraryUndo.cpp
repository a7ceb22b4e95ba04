// Notices with an Undo button, registered with the main window's undo stack.

#include "App/Model/Library/Library.h"

#include <QCoreApplication>

#include <memory>

namespace lindric {

void Library::setUndoStack(UndoStack *stack)
{
    m_undoStack = stack;
}

void Library::offerUndo(const QString &message, const QString &name, Reversal reversal)
{
    // The token names exactly this offer's registration, so the notice's
    // button can withdraw it and Edit > Undo cannot run the reversal again.
    const QUuid token = QUuid::createUuid();
    QPointer<Library> self(this);
    const auto run = std::make_shared<std::function<void()>>([self, reversal = std::move(reversal)] {
        const auto undone = reversal();
        if (!undone && self)
            self->setNotice(Notice::make(
                QCoreApplication::translate("Library", "Couldn't undo. %1").arg(undone.error())));
    });

    const QPointer<UndoStack> stack = m_undoStack;
    if (stack)
        stack->push(token, name, [run] { (*run)(); });

    setNotice(Notice::make(message, [stack, token, run] {
        if (stack)
            stack->withdraw(token);
        (*run)();
    }));
}

} // namespace lindric
