#pragma once
// What the tests of starting, drafts and launching share: a private home,
// data and settings folder; fake agents that record how they were started;
// small git repositories; and a way into the Library's private operations.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"

#include "LindricCore/Shell.h"
#include "Platform/Defaults/Defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "LibraryTestAccess.h"
#include "TestFiles.h"

namespace lindric {

namespace testing {

// How a fake agent was started, as it recorded it.
struct AgentRun {
    QString agent;
    QString folder;
    QString ideaID;
    QStringList arguments;
};

class StartingEnvironment {
public:
    // Call first, before anything reads HOME (Claude's configuration file is
    // fixed on first use).
    void setUp()
    {
        QVERIFY(m_dir.isValid());
        m_home = canonicalFolder(m_dir.filePath(QStringLiteral("home")));
        QDir().mkpath(m_home);
        qputenv("HOME", m_home.toUtf8());
        qputenv("XDG_DATA_HOME", (m_home + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home + QStringLiteral("/.config")).toUtf8());
        qunsetenv("LINDRIC_IDEA_ID");
        Defaults::setStandardFile(m_home + QStringLiteral("/.config/Ostrel/Ostrel.conf"));
        SettingsKey::registerDefaults();
        for (const QString &agent : {QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("deepseek")})
            writeFile(m_home + QStringLiteral("/.local/bin/") + agent, fakeAgent(),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    const QString &home() const { return m_home; }
    // The data folder of the library made last: each library() gets its own.
    QString data() const { return m_home + QStringLiteral("/.local/share/Ostrel-%1").arg(m_libraries); }
    QString scratch(const QString &name) const { return m_dir.filePath(name); }

    // Every agent installed.
    static QList<AgentInstall> allInstalled()
    {
        QList<AgentInstall> agents;
        for (AgentKind kind : allCases<AgentKind>())
            agents.append(AgentInstall{kind, QStringLiteral("/fake/") + rawValue(kind), QStringLiteral("1.0"), true});
        return agents;
    }

    // A library on a fresh data folder that knows `installed`; its detection
    // finds them again unless `options` says otherwise.
    std::unique_ptr<Library> library(QList<AgentInstall> installed = allInstalled(), Library::Options options = {})
    {
        options.claudeHome = m_home + QStringLiteral("/.claude");
        if (!options.detect)
            options.detect = [installed]() -> QCoro::Task<QList<AgentInstall>> { co_return installed; };
        ++m_libraries;
        auto made = std::make_unique<Library>(AppPaths(data()), std::move(options));
        LibraryTestAccess::setAgents(*made, installed);
        return made;
    }

    // A folder project with one file, or a git repository on "main" with one commit.
    Project folderProject(const QString &name)
    {
        const QString path = freshFolder(name);
        writeFile(path + QStringLiteral("/index.html"), "<h1>hi</h1>\n");
        return project(name, canonicalFolder(path), std::nullopt);
    }
    Project gitProject(const QString &name)
    {
        const QString path = freshFolder(name);
        writeFile(path + QStringLiteral("/README.md"), "# hi\n");
        for (const QStringList &args : {QStringList{"init", "-q", "-b", "main"},
                                        QStringList{"-c", "user.name=T", "-c", "user.email=t@e", "add", "."},
                                        QStringList{"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q",
                                                    "-m", "first"}}) {
            if (!Shell::git(args, path))
                qFatal("git %s failed", qPrintable(args.join(' ')));
        }
        return project(name, canonicalFolder(path), QStringLiteral("main"));
    }
    static Project project(const QString &name, const QString &path, std::optional<QString> baseBranch)
    {
        Project made;
        made.id = QUuid::createUuid();
        made.name = name;
        made.path = path;
        made.kind = ProjectKind::website;
        made.hue = QStringLiteral("blue");
        made.baseBranch = std::move(baseBranch);
        made.addedAt = QDateTime::currentDateTimeUtc();
        return made;
    }
    // A stored idea that works in `folder` itself.
    static Idea inPlaceIdea(const QString &title, const QString &folder, AgentKind agent = AgentKind::claude)
    {
        Idea idea;
        idea.id = QUuid::createUuid();
        idea.title = title;
        idea.agent = agent;
        idea.slug = title.toLower();
        idea.copyPath = folder;
        idea.inPlace = true;
        idea.createdAt = QDateTime::currentDateTimeUtc();
        return idea;
    }

    // Claude Code's configuration trusting `folder` (and everything below it).
    void trustInClaude(const QString &folder) const
    {
        writeFile(m_home + QStringLiteral("/.claude.json"),
                  QStringLiteral(R"({"projects":{"%1":{"hasTrustDialogAccepted":true}}})").arg(folder).toUtf8());
    }

    QString runRecord(const QUuid &id) const
    {
        return m_home + QStringLiteral("/agent-runs/") + id.toString(QUuid::WithoutBraces).toUpper();
    }
    // Waits until the fake agent of the idea has started and returns what it recorded.
    std::optional<AgentRun> waitForRun(const QUuid &id, int timeoutMs = 20000) const
    {
        const QString record = runRecord(id);
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(record); }, timeoutMs))
            return std::nullopt;
        AgentRun run;
        for (const QString &line : QString::fromUtf8(readFile(record)).split(QLatin1Char('\n'))) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            const QString key = line.left(equals);
            const QString value = line.mid(equals + 1);
            if (key == QLatin1String("agent"))
                run.agent = value;
            else if (key == QLatin1String("folder"))
                run.folder = value;
            else if (key == QLatin1String("id"))
                run.ideaID = value;
        }
        QByteArray arguments = readFile(record + QStringLiteral(".args"));
        if (arguments.endsWith('\0'))
            arguments.chop(1);
        for (const QByteArray &argument : arguments.split('\0'))
            run.arguments.append(QString::fromUtf8(argument));
        return run;
    }
    bool hasRun(const QUuid &id) const { return QFileInfo::exists(runRecord(id)); }

    // Stops every session's agent, so no program outlives the test.
    static void stopAll(Library &library)
    {
        for (IdeaSession *session : library.sessions()) {
            session->cancelWork();
            session->terminal().stop();
        }
        (void)QTest::qWaitFor([&] {
            for (IdeaSession *session : library.sessions()) {
                if (session->terminal().isRunning())
                    return false;
            }
            return true;
        }, 10000);
    }

private:
    // A folder named `name` that no earlier test used.
    QString freshFolder(const QString &name)
    {
        return m_dir.filePath(QStringLiteral("projects/%1/").arg(++m_projects) + name);
    }

    static QString canonicalFolder(const QString &path)
    {
        QDir().mkpath(path);
        return QFileInfo(path).canonicalFilePath();
    }

    // Records its name, folder, idea and arguments, then stays running.
    static QByteArray fakeAgent()
    {
        return R"sh(#!/bin/sh
runs="$HOME/agent-runs"
mkdir -p "$runs"
record="$runs/$LINDRIC_IDEA_ID"
for argument in "$@"; do printf '%s\0' "$argument"; done > "$record.args"
printf 'agent=%s\nfolder=%s\nid=%s\n' "$(basename "$0")" "$(pwd -P)" "$LINDRIC_IDEA_ID" > "$record.tmp"
mv "$record.tmp" "$record"
exec sleep 600
)sh";
    }

    QTemporaryDir m_dir;
    QString m_home;
    int m_projects = 0;
    int m_libraries = 0;
};

} // namespace testing
} // namespace lindric
