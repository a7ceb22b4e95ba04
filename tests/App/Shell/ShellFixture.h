#pragma once

// What the shell's view tests share: a private home with a fake Codex and a
// fake Claude Code that start and wait, and a Library over a prepared library file whose projects
// and ideas are named in the test.

#include "App/Model/Library/Library.h"
#include "App/Model/Sessions/IdeaSession.h"

#include "LibraryFixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace lindric::testing {

class ShellFixture {
public:
    ShellFixture()
    {
        for (const char *agent : {"codex", "claude"})
            writeFile(env.home + QStringLiteral("/.local/bin/") + QLatin1String(agent), "#!/bin/sh\nexec sleep 600\n",
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A project folder on disk with ideas in copies of their own, named in order.
    Project project(const QString &name, const QStringList &ideas, ProjectKind kind = ProjectKind::folder)
    {
        const QString folder = m_folders.path() + QLatin1Char('/') + name + QLatin1Char('-') +
                               QUuid::createUuid().toString(QUuid::Id128);
        QDir().mkpath(folder);
        Project p = makeProject(name, folder, kind);
        int i = 0;
        for (const QString &title : ideas) {
            const QString copy = folder + QStringLiteral("/idea-%1").arg(i);
            QDir().mkpath(copy);
            Idea idea = makeIdea(title, copy, i++);
            idea.agent = AgentKind::codex;
            idea.inPlace = false;
            idea.task = QStringLiteral("Task of ") + title;
            p.ideas.push_back(idea);
        }
        return p;
    }

    // A Library that reads these projects (and closed ideas) at start.
    std::unique_ptr<Library> library(const std::vector<Project> &projects, const std::vector<ClosedIdea> &closed = {},
                                     std::optional<AppPaths> at = std::nullopt)
    {
        const AppPaths paths = at ? *at : env.freshPaths();
        QDir().mkpath(paths.root());
        LibraryFile file;
        file.projects = projects;
        file.closed = closed;
        writeLibrary(paths, file);
        return std::make_unique<Library>(paths, quietOptions(detector));
    }

    static void setStatus(Library &library, const Idea &idea, IdeaStatus status)
    {
        library.session(idea.id)->set(status, std::nullopt);
    }

    LibraryEnvironment env;
    ManualDetector detector;

private:
    QTemporaryDir m_folders;
};

} // namespace lindric::testing
