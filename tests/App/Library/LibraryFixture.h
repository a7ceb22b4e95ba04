#pragma once

// What the library tests share: a private home and data folder, records to
// fill library files with, a detector the test opens by hand, and access to
// the library's private operations.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "LindricCore/LibraryFile.h"
#include "Platform/Defaults/Defaults.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QDir>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "LibraryTestAccess.h"
#include "TestFiles.h"

namespace lindric {

namespace testing {

// HOME, XDG_DATA_HOME and XDG_CONFIG_HOME in a temporary folder, and the
// settings file there; set once per test program, before any Library.
class LibraryEnvironment {
public:
    LibraryEnvironment()
    {
        home = m_dir.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
        Defaults::setStandardFile(home + QStringLiteral("/.config/Ostrel/Ostrel.conf"));
        SettingsKey::registerDefaults();
    }

    // A fresh, empty data folder (not created) for one test.
    AppPaths freshPaths()
    {
        return AppPaths(QStringLiteral("%1/data-%2").arg(m_dir.path()).arg(++m_count));
    }

    QString home;

private:
    QTemporaryDir m_dir;
    int m_count = 0;
};

inline QDateTime at(int secondsAfterStart)
{
    return QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC).addSecs(secondsAfterStart);
}

inline Project makeProject(const QString &name, const QString &path, ProjectKind kind = ProjectKind::folder)
{
    Project p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.path = path;
    p.kind = kind;
    p.hue = QStringLiteral("blue");
    p.addedAt = at(0);
    return p;
}

inline Idea makeIdea(const QString &title, const QString &copyPath, int createdAt = 0)
{
    Idea i;
    i.id = QUuid::createUuid();
    i.title = title;
    i.slug = title.toLower().replace(' ', '-');
    i.copyPath = copyPath;
    i.createdAt = at(createdAt);
    return i;
}

inline ClosedIdea makeClosed(const Idea &idea, const Project &project, const QDateTime &closedAt)
{
    return ClosedIdea{idea, project.id, std::nullopt, closedAt};
}

inline void writeLibrary(const AppPaths &paths, const LibraryFile &file)
{
    const auto written = file.write(paths.library());
    if (!written)
        qFatal("cannot write the library file: %s", qPrintable(written.error().description()));
}

// Detections that end when the test says so, each with the list it is given.
class ManualDetector : public QObject {
    Q_OBJECT
public:
    Library::Detector detector()
    {
        return [this] { return run(m_calls++); };
    }
    // Ends the detection made by call `call` (counted from 0) with `found`.
    void finish(int call, const QList<AgentInstall> &found)
    {
        m_results.insert(call, found);
        emit opened();
    }
    int calls() const { return m_calls; }

signals:
    void opened();

private:
    // A member coroutine: its frame holds the detector, not the lambda that
    // started it (the Library may drop that lambda first).
    QCoro::Task<QList<AgentInstall>> run(int call)
    {
        QPointer<ManualDetector> self(this);
        while (self && !m_results.contains(call)) {
            auto opened = qCoro(this, &ManualDetector::opened);
            co_await opened;
        }
        co_return self ? m_results.value(call) : QList<AgentInstall>{};
    }

    int m_calls = 0;
    QHash<int, QList<AgentInstall>> m_results;
};

// One entry per agent; `installed` lists those that have a path.
inline QList<AgentInstall> installs(std::initializer_list<AgentKind> installed)
{
    QList<AgentInstall> list;
    for (AgentKind kind : allCases<AgentKind>()) {
        AgentInstall install;
        install.agent = kind;
        if (std::find(installed.begin(), installed.end(), kind) != installed.end())
            install.path = QStringLiteral("/opt/agents/") + rawValue(kind);
        list.push_back(install);
    }
    return list;
}

// Options for a test: a detector that never ends unless told, a fixed clock.
inline Library::Options quietOptions(ManualDetector &detector)
{
    Library::Options options;
    options.detect = detector.detector();
    options.now = [] { return QDateTime::currentDateTimeUtc(); };
    return options;
}

} // namespace testing
} // namespace lindric
