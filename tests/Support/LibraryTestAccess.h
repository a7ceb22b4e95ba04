/*
 * These static functions hold no state, so each call acts at once on the Library it is given. Most
 * pass their arguments straight on to the operation of the same name. The rest build a small
 * change as a lambda and hand it to changeProjects or updateIdea, so a test edits projects and
 * ideas through the Library's own path, not by reaching into its data.
 */
#pragma once

// The one way tests reach the Library's private operations (the Library names
// this struct its friend). Every test fixture includes this header instead of
// defining its own.

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"

#include <functional>
#include <vector>

namespace lindric {

struct LibraryTestAccess {
    static void offerUndo(Library &library, const QString &message, const QString &name, Reversal reversal)
    {
        library.offerUndo(message, name, std::move(reversal));
    }
    static void updateIdea(Library &library, const QUuid &id, const std::function<void(Idea &)> &change)
    {
        library.updateIdea(id, change);
    }
    static IdeaSession *makeSession(Library &library, const Idea &idea) { return library.makeSession(idea); }
    static void dropSession(Library &library, const QUuid &id) { library.dropSession(id); }
    static void forget(Library &library, const std::vector<ClosedIdea> &dropped) { library.forget(dropped); }
    static Idea current(const Library &library, const Idea &idea) { return library.current(idea); }
    static QString format(const std::vector<QStringList> &rows, const QHash<int, QString> &details)
    {
        return Library::format(rows, details);
    }
    static QString sessionsTable(const Library &library, const Idea &caller) { return library.sessionsTable(caller); }
    static QString projectsTable(const Library &library) { return library.projectsTable(); }

    static void addProject(Library &library, const Project &project)
    {
        library.changeProjects([&](std::vector<Project> &projects) { projects.push_back(project); });
    }
    // Appends the idea to the project whose id matches, with no check for an idea already there;
    // an unknown project id leaves the lists as they were. The lambda borrows its arguments by
    // reference, so it relies on changeProjects running it before returning.
    static void addIdea(Library &library, const QUuid &projectID, const Idea &idea)
    {
        library.changeProjects([&](std::vector<Project> &projects) {
            for (Project &project : projects) {
                if (project.id == projectID)
                    project.ideas.push_back(idea);
            }
        });
    }
    // The caller gives no project, so every project's ideas are searched; an id found nowhere
    // removes nothing.
    static void removeIdea(Library &library, const QUuid &id)
    {
        library.changeProjects([&](std::vector<Project> &projects) {
            for (Project &project : projects)
                std::erase_if(project.ideas, [&](const Idea &idea) { return idea.id == id; });
        });
    }
    // Sets the list and then marks detection as done, even for an empty list, so a test can also
    // stand for a machine where detection found no agents.
    static void setAgents(Library &library, QList<AgentInstall> agents)
    {
        library.setAgents(std::move(agents));
        library.setHasDetectedAgents(true);
    }
    static void renameIdea(Library &library, const QUuid &id, const QString &title)
    {
        library.updateIdea(id, [&](Idea &idea) { idea.title = title; });
    }
    static Project makeQuickProject(Library &library) { return library.makeQuickProject(); }
    static void launch(Library &library, const QUuid &id, bool resume) { library.launch(id, resume); }
    static bool needsTrust(const Library &library, const Idea &idea) { return library.needsTrust(idea); }
    static void putAway(Library &library, const Idea &idea, const Project &project)
    {
        library.putAway(idea, project);
    }
};

} // namespace lindric
