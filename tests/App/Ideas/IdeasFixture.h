#pragma once
// What the tests of keeping, closing, bringing in and opening share: the
// library environment of the library tests, folder and git projects in it,
// an agent that records every byte typed into its terminal, and the library
// made from a written library file so that each test starts from records.

#include "../Library/LibraryFixture.h"

#include "App/Model/Sessions/IdeaSession.h"
#include "LindricCore/Shell.h"
#include "Platform/Trash/Trash.h"
#include "Workspace/Copies.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace lindric::testing {

class IdeasEnvironment {
public:
    // Call from initTestCase, before any Library.
    void setUp()
    {
        m_env = std::make_unique<LibraryEnvironment>();
        QVERIFY(m_scratch.isValid());
        // Every agent here records its raw input and stays at its prompt.
        for (const char *agent : {"claude", "codex", "deepseek"})
            writeFile(m_env->home + QStringLiteral("/.local/bin/") + QLatin1String(agent), recordingAgent(),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        IdeaSession::Durations durations;
        durations.startupCheck = std::chrono::hours(1);
        IdeaSession::setDurations(durations);
    }

    const QString &home() const { return m_env->home; }
    QString scratch(const QString &name) const { return QDir::cleanPath(m_scratch.filePath(name)); }

    // Starts a test on a fresh data folder: worktrees made next go there.
    void fresh()
    {
        m_paths = m_env->freshPaths();
        QDir().mkpath(m_paths.root());
        emptyTrash();
    }
    static void emptyTrash() { QDir(Trash::homeTrash()).removeRecursively(); }

    // A library over the data folder holding `projects` and `closed`.
    std::unique_ptr<Library> library(const std::vector<Project> &projects, const std::vector<ClosedIdea> &closed = {},
                                     Library::Options options = {})
    {
        writeLibrary(m_paths, LibraryFile::make(projects, closed));
        if (!options.detect)
            options.detect = m_detector.detector();
        options.claudeHome = m_env->home + QStringLiteral("/.claude");
        options.mergeQuiet = std::chrono::milliseconds(150);
        options.mergeCheckInterval = std::chrono::milliseconds(10);
        return std::make_unique<Library>(m_paths, std::move(options));
    }
    const AppPaths &paths() const { return m_paths; }
    ManualDetector &detector() { return m_detector; }

    // A plain folder with one file.
    Project folderProject(const QString &name)
    {
        const QString path = scratch(QStringLiteral("p%1/").arg(++m_count) + name);
        writeFile(path + QStringLiteral("/index.html"), "<h1>original</h1>\n");
        Project project = makeProject(name, path, ProjectKind::website);
        return project;
    }
    // A git repository on "main" with one commit.
    Project gitProject(const QString &name)
    {
        Project project = folderProject(name);
        for (const QStringList &args :
             {QStringList{"init", "-q", "-b", "main"}, QStringList{"add", "."},
              QStringList{"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "-m", "first"}}) {
            const auto ran = Shell::git(args, project.path);
            if (!ran)
                qFatal("git %s failed", qPrintable(args.join(' ')));
        }
        project.baseBranch = QStringLiteral("main");
        return project;
    }

    // An idea in a clone: any folder at <project>.ideas/<slug>.
    static Idea cloneIdea(const Project &project, const QString &title, AgentKind agent = AgentKind::codex)
    {
        Idea idea = makeIdea(title, QString());
        idea.agent = agent;
        idea.copyPath = AppPaths::clone(project, idea.slug);
        writeFile(idea.copyPath + QStringLiteral("/index.html"), "<h1>idea</h1>\n");
        return idea;
    }
    // An idea in a real worktree on idea/<slug>, in the data folder.
    Idea worktreeIdea(const Project &project, const QString &title, AgentKind agent = AgentKind::codex) const
    {
        const AppPaths &paths = m_paths;
        Idea idea = makeIdea(title, QString());
        idea.agent = agent;
        idea.copyPath = paths.worktree(project, idea.slug);
        QDir().mkpath(QFileInfo(idea.copyPath).path());
        idea.branch = QStringLiteral("idea/") + idea.slug;
        const auto added = Shell::git({"worktree", "add", "-q", "-b", *idea.branch, idea.copyPath}, project.path);
        if (!added)
            qFatal("worktree add failed: %s", qPrintable(added.error().description()));
        return idea;
    }
    static Idea inPlaceIdea(const QString &title, const QString &folder)
    {
        Idea idea = makeIdea(title, folder);
        idea.inPlace = true;
        idea.agent = AgentKind::codex;
        return idea;
    }

    // What the idea's agent has been typed so far.
    QByteArray typed(const QUuid &id) const
    {
        return readFile(home() + QStringLiteral("/typed-") + id.toString(QUuid::WithoutBraces).toUpper());
    }
    // Whether the idea's agent has started and drawn its prompt.
    bool atPrompt(const QUuid &id) const
    {
        return QFileInfo::exists(home() + QStringLiteral("/typed-") + id.toString(QUuid::WithoutBraces).toUpper());
    }

    // Whether the idea's agent (the last one started) still runs.
    bool agentRuns(const QUuid &id) const
    {
        const QByteArray pid = readFile(home() + QStringLiteral("/typed-") + id.toString(QUuid::WithoutBraces).toUpper()
                                        + QStringLiteral(".pid"))
                                   .trimmed();
        if (pid.isEmpty())
            return false;
        const QByteArray stat = readFile(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/stat"));
        // A zombie has ended.
        return !stat.isEmpty() && !stat.contains(") Z ");
    }

    // The library file as written now.
    QJsonObject libraryJson() const
    {
        return QJsonDocument::fromJson(readFile(m_paths.library())).object();
    }
    bool fileHoldsIdea(const QUuid &id) const
    {
        const QString key = id.toString(QUuid::WithoutBraces).toUpper();
        const QByteArray bytes = readFile(m_paths.library());
        return bytes.contains(key.toUtf8()) || bytes.contains(key.toLower().toUtf8());
    }

    static void stopAll(Library &library)
    {
        for (IdeaSession *session : library.sessions()) {
            session->cancelWork();
            session->terminal().stop();
        }
        (void)QTest::qWaitFor([&] {
            for (IdeaSession *session : library.sessions())
                if (session->terminal().isRunning())
                    return false;
            return true;
        }, 10000);
    }

private:
    // Draws a prompt once the typed-file exists, then keeps every byte.
    static QByteArray recordingAgent()
    {
        return R"sh(#!/bin/sh
record="$HOME/typed-$LINDRIC_IDEA_ID"
stty raw -echo 2>/dev/null
echo $$ > "$record.pid"
: > "$record"
printf 'ready> '
exec cat >> "$record"
)sh";
    }

    std::unique_ptr<LibraryEnvironment> m_env;
    QTemporaryDir m_scratch;
    AppPaths m_paths{QString()};
    ManualDetector m_detector;
    int m_count = 0;
};

// The item's place in the Trash, from the trashed path a closed idea records.
inline QString trashInfoOf(const QString &trashedPath)
{
    const QFileInfo inside(trashedPath);
    return QFileInfo(inside.path()).path() + QStringLiteral("/info/") + inside.fileName()
        + QStringLiteral(".trashinfo");
}

} // namespace lindric::testing
