/*
 * Connects to the sessions a library has at construction, then to each one it announces later, and
 * passes status changes on as idea identifiers.
 */
#include "App/Views/Shell/StatusFollower.h"

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"

namespace lindric {

StatusFollower::StatusFollower(QObject *context, Library *library, Changed changed)
    : m_context(context), m_library(library), m_changed(std::move(changed))
{
    if (!library)
        return;
    for (IdeaSession *session : library->sessions())
        follow(session);
    QObject::connect(library, &Library::sessionAdded, context, [this](const QUuid &ideaID) {
        // The signal carries only an identifier, so the session is looked up; follow() ignores a
        // null result.
        if (m_library)
            follow(m_library->session(ideaID));
    });
}

void StatusFollower::follow(IdeaSession *session)
{
    if (!session)
        return;
    const QUuid ideaID = session->ideaID();
    // The session dies with its connections, so a dropped session calls nothing.
    QObject::connect(session, &IdeaSession::statusChanged, m_context, [this, ideaID] { m_changed(ideaID); });
}

} // namespace lindric
