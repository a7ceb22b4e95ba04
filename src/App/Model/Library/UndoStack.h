#pragma once
// The main window's undo stack: reversals registered under a token and a name,
// run newest first. Unlike QUndoStack it keeps no redo entries and lets an
// offer withdraw exactly its own entry (by its token) when the reversal is run
// from elsewhere. Lives on the main thread; the shell owns it with the main
// window and binds its Undo action to it.

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <vector>

namespace lindric {

class UndoStack : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Registers an action under a token and the name the Edit menu shows.
    void push(const QUuid &token, const QString &name, std::function<void()> action);
    // Takes the newest entry off the stack, then runs it. Nothing when empty.
    void undo();
    // Removes every entry registered under the token.
    void withdraw(const QUuid &token);

    bool canUndo() const { return !m_entries.empty(); }
    int count() const { return int(m_entries.size()); }
    // "Undo <name>" of the newest entry; "Undo" when there is none.
    QString undoText() const;

signals:
    // The entries changed (pushed, undone, withdrawn).
    void changed();

private:
    struct Entry {
        QUuid token;
        QString name;
        std::function<void()> action;
    };
    std::vector<Entry> m_entries;
};

} // namespace lindric
