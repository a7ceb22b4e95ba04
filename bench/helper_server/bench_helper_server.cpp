// Targets, over a library of 1,000 sessions in 50 projects: 100 `vask sessions`
// started at once, each run by bash with the installed helper through the real
// request and reply folders, all answered within 2 s (the slowest helper's run,
// start to exit, is `slowest_ms`); one sessions table of 1,000 rows under 5 ms.
// Each benchmark reports its target as `target_ms`. The helpers' own start-up
// and polling (100 shells, each looking for its reply every 50 ms) depend on
// how busy the machine is, so the library's own share is measured apart too:
// 100 requests posted by hand until the last reply is written.

#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "Platform/Defaults/Defaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "BenchFiles.h"
#include "BenchRun.h"
#include "LibraryTestAccess.h"

#include <memory>
#include <vector>

using namespace lindric;

namespace {

using bench::at;
using bench::scratch;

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

// Starts $2 helpers ($1) at once, as 100 agents' shells would; each leaves
// its exit code, its run in ms (start to exit) and its output's line count.
const char *driver = R"DRIVER(#!/bin/bash
helper=$1; count=$2; out=$3
for i in $(seq "$count"); do
  (
    start=$(date +%s%N)
    bash "$helper" sessions > "$out/$i.txt"
    code=$?
    end=$(date +%s%N)
    echo "$code $(( (end - start) / 1000000 )) $(wc -l < "$out/$i.txt")" > "$out/$i"
  ) &
done
wait
)DRIVER";

// 100 helpers at once, started by one small process (forking a large one a
// hundred times would measure the fork); the event loop turns while they run,
// so the library answers them as it would in the application.
void hundredConcurrentSessions(benchmark::State &state)
{
    constexpr int helpers = 100;
    Library &library = thousand();
    const QString script = scratch().filePath(QStringLiteral("driver"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(driver) < 0)
        state.SkipWithError("cannot write the driver");
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LINDRIC_REQUESTS"), library.paths().requests());
    env.insert(QStringLiteral("LINDRIC_REPLIES"), library.paths().replies());
    env.insert(QStringLiteral("LINDRIC_IDEA_ID"), caller().id.toString(QUuid::WithoutBraces).toUpper());
    qint64 slowest = 0;
    int failures = 0;
    int round = 0;
    for (auto _ : state) {
        const QString out = scratch().filePath(QStringLiteral("round-%1").arg(++round));
        QDir().mkpath(out);
        QProcess run;
        run.setProcessEnvironment(env);
        QEventLoop loop;
        QObject::connect(&run, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        run.start(QStringLiteral("/bin/bash"),
                  {script, library.paths().helper(), QString::number(helpers), out});
        loop.exec();
        for (int i = 1; i <= helpers; ++i) {
            QFile result(out + QLatin1Char('/') + QString::number(i));
            const QList<QByteArray> fields =
                result.open(QIODevice::ReadOnly) ? result.readAll().trimmed().split(' ') : QList<QByteArray>{};
            if (fields.size() != 3 || fields[0] != "0" || fields[2].toInt() < 1001) {
                ++failures;
                continue;
            }
            slowest = std::max(slowest, fields[1].toLongLong());
        }
    }
    state.counters["slowest_ms"] = double(slowest);
    state.counters["failures"] = failures;
    state.counters["target_ms"] = 2000;
}

// The library's own share of the same: 100 requests for `vask sessions`
// posted as the helper posts them (a hidden file renamed into place), timed
// from the first posting until the last reply is in the replies folder.
void hundredPostedRequests(benchmark::State &state)
{
    constexpr int requests = 100;
    Library &library = thousand();
    const QString caller = ::caller().id.toString(QUuid::WithoutBraces).toUpper();
    const QByteArray body = QByteArray("/tmp") + '\0' + "sessions" + '\0';
    int round = 0;
    qint64 slowest = 0;
    for (auto _ : state) {
        ++round;
        QStringList replies;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < requests; ++i) {
            const QString id = QStringLiteral("bench-%1-%2").arg(round).arg(i, 3, 10, QLatin1Char('0'));
            const QString hidden = library.paths().requests() + QStringLiteral("/.") + id;
            QFile file(hidden);
            if (!file.open(QIODevice::WriteOnly) || file.write(body) < 0)
                state.SkipWithError("cannot post a request");
            file.close();
            QFile::rename(hidden, library.paths().requests() + QLatin1Char('/') + caller + QLatin1Char('.') + id +
                                      QStringLiteral(".request"));
            replies << library.paths().replies() + QLatin1Char('/') + id;
        }
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            while (!replies.isEmpty() && QFile::exists(replies.front()))
                QFile::remove(replies.takeFirst());
            if (replies.isEmpty() || clock.elapsed() > 60'000)
                loop.quit();
        });
        poll.start(2);
        loop.exec();
        slowest = std::max(slowest, clock.elapsed());
    }
    state.counters["slowest_ms"] = double(slowest);
    state.counters["target_ms"] = 2000;
}

} // namespace

BENCHMARK(sessionsTableOf1000)->Unit(benchmark::kMillisecond);
BENCHMARK(hundredPostedRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(hundredConcurrentSessions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char **argv)
{
    const QString home = bench::useScratchHome();
    QApplication app(argc, argv);
    Defaults::setStandardFile(home + QStringLiteral("/.config/Ostrel/Ostrel.conf"));
    SettingsKey::registerDefaults();
    IdeaSession::Durations durations;
    durations.startupCheck = std::chrono::hours(1);
    IdeaSession::setDurations(durations);

    return bench::runBenchmarks(argc, argv);
}
