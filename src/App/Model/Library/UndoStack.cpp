/*
 * Keeps reversals in a vector whose back is the newest entry, the one undo() runs and undoText()
 * names, while withdraw() may take entries from any position.
 */
#include "App/Model/Library/UndoStack.h"

#include <QCoreApplication>

#include <algorithm>

namespace lindric {

void UndoStack::push(const QUuid &token, const QString &name, std::function<void()> action)
{
    m_entries.push_back({token, name, std::move(action)});
    emit changed();
}

void UndoStack::undo()
{
    if (m_entries.empty())
        return;
    // Off the stack before it runs: the action may push or withdraw entries.
    Entry entry = std::move(m_entries.back());
    m_entries.pop_back();
    emit changed();
    if (entry.action)
        entry.action();
}

void UndoStack::withdraw(const QUuid &token)
{
    // An entry that undo() has already taken is no longer here, so a late withdrawal removes
    // nothing and emits nothing.
    const auto removed = std::erase_if(m_entries, [&](const Entry &e) { return e.token == token; });
    if (removed > 0)
        emit changed();
}

QString UndoStack::undoText() const
{
    if (m_entries.empty())
        return QCoreApplication::translate("UndoStack", "Undo");
    return QCoreApplication::translate("UndoStack", "Undo %1").arg(m_entries.back().name);
}

} // namespace lindric
