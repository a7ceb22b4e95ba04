#pragma once
// Follows the status of every live session of a Library: calls its callback
// with the idea's identifier whenever one session's status changes, including
// sessions added later. The shell's views use it to repaint the one row, tab
// or count a status change touches instead of refreshing everything.
//
// Main thread. Owned by value by the view it serves, which is the context of
// every connection (nothing is called after the view dies). The callback is
// called straight from the session's signal: it may only note or repaint,
// never call into the Library to change it.

#include <QPointer>
#include <QUuid>

#include <functional>

class QObject;

namespace lindric {

class IdeaSession;
class Library;

class StatusFollower {
public:
    using Changed = std::function<void(const QUuid &ideaID)>;

    StatusFollower(QObject *context, Library *library, Changed changed);

private:
    void follow(IdeaSession *session);

    QObject *m_context;
    QPointer<Library> m_library;
    Changed m_changed;
};

} // namespace lindric
