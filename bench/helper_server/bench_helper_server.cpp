// Targets, over a library of 1,000 sessions in 50 projects: 100 `vask sessions`
// started at once, each run by bash with the installed helper through the real
// request and reply folders, all answered within 2 s (the slowest helper's run,
// start to exit, is `slowest_ms`); one sessions table of 1,000 rows under 5 ms.
// Each benchmark reports its target as `target_ms`.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "Platform/Defaults/Defaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace lindric {

struct LibraryTestAccess {
    static QString sessionsTable(const Library &library, const Idea &caller) { return library.sessionsTable(caller); }
};

} // namespace lindric

using namespace lindric;

namespace {

QTemporaryDir &scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lindric-bench-XXXXXX"));
    return dir;
}

QDateTime at(int seconds)
{
    return QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC).addSecs(seconds);
}

// 50 projects of 20 ideas, of every agent, some pinned, with stored wishes.
LibraryFile sampleLibrary()
{
    std::vector<Project> projects;
    int n = 0;
    for (int p = 0; p < 50; ++p) {
        Project project;
        project.id = QUuid::createUuid();
        project.name = QStringLiteral("project-%1").arg(p);
        project.path = scratch().filePath(project.name);
        project.hue = QStringLiteral("blue");
        project.addedAt = at(p);
        for (int i = 0; i < 20; ++i, ++n) {
            Idea idea;
            idea.id = QUuid::createUuid();
            idea.title = QStringLiteral("Idea number %1 with a title").arg(n);
            idea.task = QStringLiteral("Make the page say what the app does (%1).").arg(n);
            idea.slug = QStringLiteral("idea-%1").arg(n);
            idea.copyPath = scratch().filePath(project.name + QStringLiteral(".ideas/") + idea.slug);
            idea.agent = n % 3 == 0 ? AgentKind::claude : n % 3 == 1 ? AgentKind::codex : AgentKind::deepseek;
            if (n % 5 == 0)
                idea.remoteControl = true;
            if (n % 4 == 0)
                idea.pinnedAt = at(100'000 - n);
            idea.createdAt = at(n);
            project.ideas.push_back(idea);
        }
        projects.push_back(project);
    }
    return LibraryFile::make(std::move(projects), {});
}

Library &thousand()
{
    static std::unique_ptr<Library> library = [] {
        const AppPaths paths(scratch().filePath(QStringLiteral("data")));
        (void)sampleLibrary().write(paths.library());
        Library::Options options;
        options.saveDelay = std::chrono::hours(1);
        options.detect = []() -> QCoro::Task<QList<AgentInstall>> { co_return QList<AgentInstall>{}; };
        auto made = std::make_unique<Library>(paths, options);
        // Every state a row can show, and a detail line now and then.
        int n = 0;
        for (IdeaSession *session : made->sessions()) {
            switch (n++ % 4) {
            case 0: session->prepare(true); break;
            case 1: session->set(IdeaStatus::failed, QStringLiteral("It stopped with exit code 1.")); break;
            default: break;
            }
        }
        return made;
    }();
    return *library;
}

const Idea &caller()
{
    static const Idea idea = thousand().projects()[7].ideas[3];
    return idea;
}

void sessionsTableOf1000(benchmark::State &state)
{
    Library &library = thousand();
    for (auto _ : state)
        benchmark::DoNotOptimize(LibraryTestAccess::sessionsTable(library, caller()));
    state.counters["target_ms"] = 5;
}

// 100 helpers at once; the event loop turns while they run, so the library
// answers them as it would in the application.
void hundredConcurrentSessions(benchmark::State &state)
{
    Library &library = thousand();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LINDRIC_REQUESTS"), library.paths().requests());
    env.insert(QStringLiteral("LINDRIC_REPLIES"), library.paths().replies());
    env.insert(QStringLiteral("LINDRIC_IDEA_ID"), caller().id.toString(QUuid::WithoutBraces).toUpper());
    const QString helper = library.paths().helper();
    double slowest = 0;
    int failures = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<QProcess>> helpers;
        std::vector<QElapsedTimer> clocks(100);
        std::vector<qint64> took(100, -1);
        QEventLoop loop;
        int running = 100;
        for (int i = 0; i < 100; ++i) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(env);
            process->setProgram(QStringLiteral("/bin/bash"));
            process->setArguments({helper, QStringLiteral("sessions")});
            QProcess *raw = process.get();
            QObject::connect(raw, &QProcess::finished, &loop, [&, i, raw](int code, QProcess::ExitStatus status) {
                took[size_t(i)] = clocks[size_t(i)].elapsed();
                const QByteArray out = raw->readAllStandardOutput();
                if (status != QProcess::NormalExit || code != 0 || out.count('\n') < 1001)
                    ++failures;
                if (--running == 0)
                    loop.quit();
            });
            clocks[size_t(i)].start();
            raw->start();
            helpers.push_back(std::move(process));
        }
        QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
        loop.exec();
        for (qint64 t : took)
            slowest = std::max(slowest, t < 0 ? 30'000.0 : double(t));
    }
    state.counters["slowest_ms"] = slowest;
    state.counters["failures"] = failures;
    state.counters["target_ms"] = 2000;
}

} // namespace

BENCHMARK(sessionsTableOf1000)->Unit(benchmark::kMillisecond);
BENCHMARK(hundredConcurrentSessions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char **argv)
{
    const QString home = scratch().filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Defaults::setStandardFile(home + QStringLiteral("/.config/Ostrel/Ostrel.conf"));
    SettingsKey::registerDefaults();
    IdeaSession::Durations durations;
    durations.startupCheck = std::chrono::hours(1);
    IdeaSession::setDurations(durations);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
