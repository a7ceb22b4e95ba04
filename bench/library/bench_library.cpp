// Targets: save() of 1,000 ideas in 50 projects with sessions and 50 closed
// ideas: fold and encode under 5 ms, with the write and fsync under 20 ms;
// start on a 200-idea file under 1 s; ideasInScope (all), pinnedIdeas and
// waitingIdeas over 1,000 ideas under 0.5 ms each; canCompare of a 50-idea
// project under 1 ms. Each benchmark reports its target as `target_ms`; the
// start also reports the resident memory of one idle session, and
// makeIdleSessions200 the share of a start that making the sessions takes.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "Platform/Defaults/Defaults.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BenchFiles.h"
#include "BenchRun.h"

#include <cstdio>
#include <unistd.h>
#include <memory>

using namespace lindric;

namespace {

using bench::at;
using bench::scratch;

// `projects` projects of `perProject` ideas each, every third idea pinned, and
// `closed` closed ideas. Copy folders exist, so canonical paths are real work.
LibraryFile sampleLibrary(int projects, int perProject, int closed)
{
    std::vector<Project> list;
    std::vector<ClosedIdea> closedIdeas;
    int n = 0;
    for (int p = 0; p < projects; ++p) {
        Project project;
        project.id = QUuid::createUuid();
        project.name = QStringLiteral("project-%1").arg(p);
        project.path = scratch().filePath(project.name);
        project.hue = QStringLiteral("blue");
        project.addedAt = at(p);
        for (int i = 0; i < perProject; ++i, ++n) {
            Idea idea;
            idea.id = QUuid::createUuid();
            idea.title = QStringLiteral("Idea number %1 with a title").arg(n);
            idea.task = QStringLiteral("Make the page say what the app does, in one line (%1).").arg(n);
            idea.slug = QStringLiteral("idea-%1").arg(n);
            idea.copyPath = scratch().filePath(project.name + QStringLiteral(".ideas/") + idea.slug);
            QDir().mkpath(idea.copyPath);
            idea.sessionID = QUuid::createUuid().toString(QUuid::WithoutBraces);
            idea.result = idea.copyPath + QStringLiteral("/index.html");
            if (n % 3 == 0)
                idea.pinnedAt = at(100'000 - n);
            idea.createdAt = at((n * 7919) % 100'000);
            project.ideas.push_back(idea);
        }
        list.push_back(project);
    }
    for (int c = 0; c < closed; ++c) {
        Idea idea = list[size_t(c % projects)].ideas.front();
        idea.id = QUuid::createUuid();
        closedIdeas.push_back({idea, list[size_t(c % projects)].id, std::nullopt, QDateTime::currentDateTimeUtc()});
    }
    return LibraryFile::make(std::move(list), std::move(closedIdeas));
}

Library::Options benchOptions()
{
    Library::Options options;
    options.saveDelay = std::chrono::hours(1);
    options.detect = []() -> QCoro::Task<QList<AgentInstall>> { co_return QList<AgentInstall>{}; };
    return options;
}

// A library started on a fresh data folder holding `file`.
std::unique_ptr<Library> startOn(const LibraryFile &file)
{
    static int count = 0;
    const AppPaths paths(scratch().filePath(QStringLiteral("data-%1").arg(++count)));
    (void)file.write(paths.library());
    return std::make_unique<Library>(paths, benchOptions());
}

Library &thousand()
{
    static std::unique_ptr<Library> library = [] {
        auto l = startOn(sampleLibrary(50, 20, 50));
        int n = 0;
        for (IdeaSession *session : l->sessions())
            if (n++ % 10 == 0)
                session->set(IdeaStatus::needsYou, std::nullopt);
        return l;
    }();
    return *library;
}

long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void foldAndEncode(benchmark::State &state)
{
    Library &library = thousand();
    for (auto _ : state)
        benchmark::DoNotOptimize(library.libraryFile().encoded());
    state.counters["target_ms"] = 5;
}

void foldEncodeAndWrite(benchmark::State &state)
{
    Library &library = thousand();
    const QString file = scratch().filePath(QStringLiteral("written/library.json"));
    for (auto _ : state)
        benchmark::DoNotOptimize(library.libraryFile().write(file));
    state.counters["target_ms"] = 20;
}

void startOn200Ideas(benchmark::State &state)
{
    const LibraryFile file = sampleLibrary(10, 20, 0);
    double perSession = -1;
    for (auto _ : state) {
        const long before = residentKiB();
        auto library = startOn(file);
        // The first start only: later ones reuse memory the earlier freed.
        if (perSession < 0)
            perSession = double(residentKiB() - before) / 200;
        state.PauseTiming();
        library.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["target_ms"] = 1000;
    state.counters["KiB_per_idle_session"] = perSession;
}

// The part of a start spent making the 200 idle sessions (their terminals).
void makeIdleSessions200(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<std::unique_ptr<IdeaSession>> sessions;
        for (int i = 0; i < 200; ++i) {
            Idea idea;
            idea.id = QUuid::createUuid();
            sessions.push_back(std::make_unique<IdeaSession>(idea));
        }
        state.PauseTiming();
        sessions.clear();
        state.ResumeTiming();
    }
}

void ideasInScopeAll(benchmark::State &state)
{
    Library &library = thousand();
    library.setScope(Scope::all());
    for (auto _ : state)
        benchmark::DoNotOptimize(library.ideasInScope());
    state.counters["target_ms"] = 0.5;
}

void pinnedIdeas(benchmark::State &state)
{
    Library &library = thousand();
    for (auto _ : state)
        benchmark::DoNotOptimize(library.pinnedIdeas());
    state.counters["target_ms"] = 0.5;
}

void waitingIdeas(benchmark::State &state)
{
    Library &library = thousand();
    for (auto _ : state)
        benchmark::DoNotOptimize(library.waitingIdeas());
    state.counters["target_ms"] = 0.5;
}

void canCompareFiftyIdeas(benchmark::State &state)
{
    static std::unique_ptr<Library> library = startOn(sampleLibrary(1, 50, 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(library->canCompare());
    state.counters["target_ms"] = 1;
}

} // namespace

BENCHMARK(foldAndEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(foldEncodeAndWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(startOn200Ideas)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(makeIdleSessions200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ideasInScopeAll)->Unit(benchmark::kMillisecond);
BENCHMARK(pinnedIdeas)->Unit(benchmark::kMillisecond);
BENCHMARK(waitingIdeas)->Unit(benchmark::kMillisecond);
BENCHMARK(canCompareFiftyIdeas)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    bench::useScratchHome();
    QApplication app(argc, argv);
    SettingsKey::registerDefaults();
    IdeaSession::Durations durations;
    durations.startupCheck = std::chrono::hours(1);
    IdeaSession::setDurations(durations);

    return bench::runBenchmarks(argc, argv);
}
