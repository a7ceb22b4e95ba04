/*
 * Writes a library file to disk first and then constructs a Library over the same paths, so a test
 * begins from stored state. A test then drives a session by starting bash scripts in the project
 * folder or by running the helper against the inbox. It can compare the idea the library holds in
 * memory with the one that has reached the file. The sessions belong to the library, so the
 * destructor ends their programs while the library still exists. The free functions build ideas
 * and single JSON lines for such tests.
 */
#pragma once

// What the tests of the library's live-session side share: a library over one
// project whose ideas are given, with every wait shortened; the real `vask`
// helper the library installs, run as an agent would run it; and fake agents.

#include "../Library/LibraryFixture.h"

#include "App/Model/Sessions/IdeaSession.h"
#include "LindricCore/LibraryFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>

namespace lindric::testing {

class SessionLibrary {
public:
    SessionLibrary(LibraryEnvironment &environment, const std::vector<Idea> &ideas,
                   const std::function<void(Library::Options &)> &adjust = {})
        : paths(environment.freshPaths())
    {
        QDir().mkpath(paths.root());
        folder = paths.root() + QStringLiteral("/project");
        QDir().mkpath(folder);
        project = makeProject(QStringLiteral("Site"), folder);
        for (Idea idea : ideas) {
            // Ideas given without a folder share the project folder; one that names its own keeps
            // it.
            if (idea.copyPath.isEmpty())
                idea.copyPath = folder;
            project.ideas.push_back(idea);
        }
        writeLibrary(paths, LibraryFile::make({project}, {}));

        Library::Options options = quietOptions(detector);
        options.saveDelay = std::chrono::milliseconds(20);
        options.renameFollowUps = {std::chrono::milliseconds(50), std::chrono::milliseconds(200)};
        options.remoteControlTypingDelay = std::chrono::milliseconds(20);
        options.remoteControlKeyDelay = std::chrono::milliseconds(150);
        options.remoteControlKeyGap = std::chrono::milliseconds(20);
        options.remoteControlCheckInterval = std::chrono::milliseconds(40);
        // Captures this, which stays valid because the unique_ptr member and the declared
        // destructor leave the class neither copyable nor movable.
        options.afterSave = [this] { ++saves; };
        // Runs last, so a test can override each value above. Replacing afterSave leaves saves at
        // zero.
        if (adjust)
            adjust(options);
        library = std::make_unique<Library>(paths, options);
    }

    ~SessionLibrary()
    {
        // Stop every agent before the library goes, and wait for it.
        for (IdeaSession *session : library->sessions()) {
            session->cancelWork();
            session->terminal().stop();
        }
        (void)QTest::qWaitFor(
            [this] {
                // Asks the library afresh on each poll and gives up after 10 seconds, so a stuck
                // agent cannot hang the run.
                for (IdeaSession *session : library->sessions())
                    if (session->isRunning())
                        return false;
                return true;
            },
            10000);
    }

    // The pointer is dereferenced unchecked: the idea must be one the library has a session for.
    IdeaSession &session(const Idea &idea) const { return *library->session(idea.id); }

    // The idea as the library holds it now.
    Idea stored(const Idea &idea) const
    {
        for (const Project &p : library->projects())
            for (const Idea &i : p.ideas)
                if (i.id == idea.id)
                    return i;
        // An unknown id gives a default Idea, not a failure.
        return {};
    }

    // The idea as library.json holds it.
    std::optional<Idea> saved(const Idea &idea) const
    {
        // An undecodable file and a missing idea both end as nullopt, so a test cannot tell them
        // apart by the result.
        const auto decoded = LibraryFile::decode(readFile(paths.library()));
        if (!decoded)
            return std::nullopt;
        for (const Project &p : decoded->projects)
            for (const Idea &i : p.ideas)
                if (i.id == idea.id)
                    return i;
        return std::nullopt;
    }

    // Runs the installed helper for an idea, as its agent would.
    int vask(const QUuid &idea, const QStringList &arguments, const QByteArray &input = {}) const
    {
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LINDRIC_INBOX"), paths.inbox());
        env.insert(QStringLiteral("LINDRIC_IDEA_ID"), idea.toString(QUuid::WithoutBraces).toUpper());
        helper.setProcessEnvironment(env);
        helper.setWorkingDirectory(folder);
        helper.start(paths.helper(), arguments);
        helper.write(input);
        // Ends the helper's standard input; a program that reads to the end would otherwise wait
        // until the timeout.
        helper.closeWriteChannel();
        // Also false when the helper could not start, so -1 covers both that and the timeout.
        if (!helper.waitForFinished(10000))
            return -1;
        return helper.exitCode();
    }

    // A plan that runs `script` with bash in the project folder.
    LaunchPlan agent(const QString &script, bool startsTask = false) const
    {
        return LaunchPlan{QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script},
                          {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("LANG=C.UTF-8"),
                           QStringLiteral("TERM=xterm-256color")},
                          folder, startsTask};
    }

    // Starts an agent that stays silent until stopped.
    void startSilent(const Idea &idea, bool remoteControl = false) const
    {
        // The exec replaces bash with sleep, so stopping the agent leaves no child behind.
        session(idea).start(agent(QStringLiteral("exec sleep 60")), folder, idea.agent, remoteControl, false);
    }

    // Declared before library and therefore destroyed after it, as are the paths and the save
    // counter.
    ManualDetector detector;
    AppPaths paths;
    QString folder;
    Project project;
    int saves = 0;
    std::unique_ptr<Library> library;
};

inline Idea claudeIdea(const QString &title, const QString &task = QStringLiteral("Make a landing page"))
{
    Idea idea = makeIdea(title, QString());
    idea.task = task;
    idea.agent = AgentKind::claude;
    return idea;
}

inline QByteArray json(const QJsonObject &object)
{
    // Compact output has no line breaks, so appendLines can write one object per line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Appends lines to a file.
inline void appendLines(const QString &path, const QList<QByteArray> &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        qFatal("cannot append to %s", qPrintable(path));
    for (const QByteArray &line : lines)
        file.write(line + '\n');
}

inline QByteArray customTitle(const QString &title)
{
    return json({{QStringLiteral("type"), QStringLiteral("custom-title")}, {QStringLiteral("customTitle"), title}});
}

inline const QByteArray remoteControlOn = R"({"type":"system","subtype":"bridge_status","content":"connected"})";
inline const QByteArray remoteControlOff = R"({"type":"bridge-session","bridgeSessionId":""})";

} // namespace lindric::testing
