// Live sessions at scale: a burst of hook events over many sessions, reading
// what was appended to a long transcript, the start mark of a remote-control
// switch, the cost of sessions that have not started, and watching a folder
// with a large dependency tree.
//
// Targets: 1,000 event files over 100 sessions applied within 1 s with no
// main-thread stall over 20 ms; a 1 MB follow-up of a 200 MB transcript under
// 10 ms; its end offset under 1 ms; an idle session under 1 MB and 3 ms; no
// watch below node_modules.
#include "AgentKit/Claude/ClaudeTranscript.h"
#include "App/Model/Library/Library.h"
#include "App/Model/Library/SettingsKey.h"
#include "App/Model/Sessions/IdeaSession.h"
#include "LindricCore/LibraryFile.h"
#include "Platform/Defaults/Defaults.h"
#include "Workspace/FolderWatcher.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <memory>

using namespace lindric;

namespace {

// One folder for the whole run, made at the first call and removed when the program ends normally.
QTemporaryDir &scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lindric-bench-XXXXXX"));
    return dir;
}

// Points the home, data and configuration folders into the scratch folder, so the benchmarks do
// not read or write the user's own. It has to come before a Library or a session is made; the flag
// lets each benchmark call it without knowing which one runs first.
void setUpEnvironment()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString home = scratch().filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    Defaults::setStandardFile(home + QStringLiteral("/.config/Ostrel/Ostrel.conf"));
    SettingsKey::registerDefaults();
    IdeaSession::Durations durations;
    // An hour is far longer than a run is meant to take, so this check does not come due while
    // something is measured.
    durations.startupCheck = std::chrono::hours(1);
    IdeaSession::setDurations(durations);
}

// The second field of statm is the resident size in pages, hence the page size as factor. A file
// that can't be opened, or a missing field, gives 0.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// Reads the clock of whichever thread calls it; the benchmarks here are run from main, so that is
// the main thread.
double mainThreadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// ------------------------------------------------------------- hook events

void BM_HookEventBurst(benchmark::State &state)
{
    setUpEnvironment();
    constexpr int sessions = 100;
    constexpr int events = 1000;
    // Static, so each round gets a data folder of its own and never loads a library or inbox left
    // by an earlier one.
    static int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const AppPaths paths(scratch().filePath(QStringLiteral("data-%1").arg(++round)));
        QDir().mkpath(paths.root());
        Project project;
        project.id = QUuid::createUuid();
        project.name = QStringLiteral("Site");
        project.path = paths.root();
        project.hue = QStringLiteral("blue");
        for (int i = 0; i < sessions; ++i) {
            Idea idea;
            idea.id = QUuid::createUuid();
            idea.title = QStringLiteral("Idea %1").arg(i);
            idea.task = QStringLiteral("task");
            idea.copyPath = paths.root();
            project.ideas.push_back(idea);
        }
        (void)LibraryFile::make({project}, {}).write(paths.library());
        Library::Options options;
        options.detect = []() -> QCoro::Task<QList<AgentInstall>> { co_return QList<AgentInstall>{}; };
        Library library(paths, options);

        // Written as the helper does: a hidden name, then renamed into place.
        const QStringList words{QStringLiteral("tool"), QStringLiteral("notification"), QStringLiteral("stop")};
        std::vector<std::pair<QString, QString>> files;
        // Deals the events out evenly, ten to each session: event 205 goes to session 5 as a
        // "notification". The number at the end of the name keeps all 1,000 names apart, so no
        // rename meets an existing file.
        for (int i = 0; i < events; ++i) {
            const Idea &idea = project.ideas[size_t(i % sessions)];
            const QString name = QStringLiteral("%1.%2.1.%3.json")
                                     .arg(idea.id.toString(QUuid::WithoutBraces).toUpper(), words[i % 3])
                                     .arg(i);
            // In the same folder as the final name, so the rename moves no data and the complete
            // file appears in one step.
            const QString hidden = paths.inbox() + QStringLiteral("/.") + name;
            QFile file(hidden);
            file.open(QIODevice::WriteOnly);
            file.write(R"({"message":"Allow?","session_id":"s"})");
            files.emplace_back(hidden, paths.inbox() + QLatin1Char('/') + name);
        }
        // Runs the event loop for a moment, so that what the hidden files set off is dealt with
        // before the clock starts.
        QTest::qWait(50);

        qint64 longestStall = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        // The ticker is due every millisecond, so a longer gap between two ticks shows how long
        // the main thread was kept from its event loop.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, sinceTick.elapsed());
            sinceTick.start();
        });
        state.ResumeTiming();

        QElapsedTimer all;
        all.start();
        for (const auto &[hidden, name] : files)
            QFile::rename(hidden, name);
        // Started after the renames, which hold the main thread themselves and would otherwise
        // count as a stall. It must also run before the first tick reads it.
        sinceTick.start();
        ticker.start(1);
        // Waits with the event loop running, since the Library needs it to take the files. An
        // inbox without visible files counts as done.
        if (!QTest::qWaitFor([&] { return QDir(paths.inbox()).isEmpty(); }, 10000)) {
            state.SkipWithError("the inbox was not emptied within 10 s");
            break;
        }
        const qint64 elapsed = all.elapsed();

        state.PauseTiming();
        ticker.stop();
        // Counters are overwritten in each round, so the report shows the last round's values and
        // not a mean.
        state.counters["applied_ms"] = double(elapsed);
        state.counters["longest_stall_ms"] = double(longestStall);
        // count() includes the entries "." and "..", hence the 2.
        state.counters["left"] = double(QDir(paths.inbox()).count() - 2);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HookEventBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

// ------------------------------------------------------------- transcripts

struct LongTranscript {
    QString path = scratch().filePath(QStringLiteral("long.jsonl"));
    qint64 before = 0; // the end before the follow-up's megabyte

    // Puts the title record at the very start, with more than 200 MiB of plain messages after it,
    // so a search that went back through the whole file would show in the time. The file then
    // grows by about 1 MiB, the part BM_TranscriptFollowUp asks for.
    LongTranscript()
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QByteArray line = R"({"type":"assistant","message":{"content":")" + QByteArray(900, 'x') + "\"}}\n";
        const QByteArray title = R"({"type":"custom-title","customTitle":"Old title"})" "\n";
        QByteArray chunk;
        while (chunk.size() < (4 << 20))
            chunk += line;
        file.write(title);
        while (file.size() < (qint64(200) << 20))
            file.write(chunk);
        // Only whole lines have been written, so this offset is the start of a line.
        before = file.size();
        // The new megabyte holds no record sought: the whole of it is searched.
        QByteArray added;
        while (added.size() < (1 << 20))
            added += line;
        file.write(added);
    }
};

// Written at the first call and shared by both transcript benchmarks, which only read it. Each
// calls this before its loop, so the writing is not timed.
LongTranscript &longTranscript()
{
    static LongTranscript transcript;
    return transcript;
}

void BM_TranscriptFollowUp(benchmark::State &state)
{
    LongTranscript &t = longTranscript();
    for (auto _ : state)
        benchmark::DoNotOptimize(ClaudeTranscript::changes(t.path, t.before));
}
BENCHMARK(BM_TranscriptFollowUp)->Unit(benchmark::kMillisecond);

void BM_TranscriptEnd(benchmark::State &state)
{
    LongTranscript &t = longTranscript();
    for (auto _ : state)
        benchmark::DoNotOptimize(ClaudeTranscript::end(t.path));
}
BENCHMARK(BM_TranscriptEnd)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------- idle sessions

// Arg 0: sessions only made; 1: each also shown (its terminal made).
void BM_IdleSessions(benchmark::State &state)
{
    setUpEnvironment();
    // Memory is read in whole pages, so the cost of one session would be too coarse to see; over
    // 300 it averages out.
    constexpr int count = 300;
    const bool shown = state.range(0) == 1;
    for (auto _ : state) {
        std::vector<std::unique_ptr<IdeaSession>> sessions;
        // Reserved before the first memory reading, so that the vector does not have to grow among
        // the sessions being measured.
        sessions.reserve(count);
        const qint64 before = residentBytes();
        const double cpuBefore = mainThreadSeconds();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            Idea idea;
            idea.id = QUuid::createUuid();
            idea.copyPath = scratch().path();
            sessions.push_back(std::make_unique<IdeaSession>(idea));
            if (shown)
                benchmark::DoNotOptimize(sessions.back()->terminal().view());
        }
        const qint64 elapsed = timer.nsecsElapsed();
        state.PauseTiming();
        state.counters["ms_each"] = double(elapsed) / 1e6 / count;
        // The main thread's own time, which the machine's load does not inflate.
        state.counters["cpu_ms_each"] = (mainThreadSeconds() - cpuBefore) * 1e3 / count;
        // Read while all sessions are still alive; after the clear() below their memory might
        // already be given back.
        state.counters["kB_each"] = double(residentBytes() - before) / 1024.0 / count;
        // Done with the timing paused, so that only the making of sessions is timed and not their
        // destruction.
        sessions.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IdleSessions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// ------------------------------------------------------------- folder watching

int inotifyWatches()
{
    int watches = 0;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fdinfo")).entryInfoList(QDir::Files)) {
        QFile info(fd.filePath());
        if (info.open(QIODevice::ReadOnly))
            watches += int(info.readAll().count("inotify wd:"));
    }
    return watches;
}

void BM_WatchWithLargeDependencies(benchmark::State &state)
{
    setUpEnvironment();
    const QString folder = scratch().filePath(QStringLiteral("site"));
    // Making 20,000 package folders is slow, so the tree is made once and kept for later calls. It
    // is complete before the loop and its cost is not timed.
    if (!QFileInfo::exists(folder + QStringLiteral("/node_modules"))) {
        for (int i = 0; i < 200; ++i)
            for (int j = 0; j < 100; ++j)
                QDir().mkpath(QStringLiteral("%1/node_modules/pkg%2/lib%3").arg(folder).arg(i).arg(j));
        QDir().mkpath(folder + QStringLiteral("/src/components"));
    }
    for (auto _ : state) {
        // The difference from this count leaves out watches held by anything else in the process.
        const int before = inotifyWatches();
        IdeaSession session(Idea{.id = QUuid::createUuid(), .copyPath = folder});
        // The exec makes the shell become sleep, so there is one process to stop and no child left
        // behind. Thirty seconds keeps it running while the watches are counted.
        LaunchPlan plan{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 30")},
                        {QStringLiteral("PATH=/usr/bin:/bin")}, folder, true};
        session.start(plan, folder, AgentKind::codex, false, true);
        state.PauseTiming();
        state.counters["watches"] = double(inotifyWatches() - before);
        session.cancelWork();
        session.terminal().stop();
        // The end of the process is noticed through the event loop, which this wait keeps running.
        // The session must have stopped before it goes out of scope at the end of the round.
        if (!QTest::qWaitFor([&] { return !session.isRunning(); }, 10000)) {
            state.SkipWithError("the session did not stop within 10 s");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WatchWithLargeDependencies)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// Written out in place of BENCHMARK_MAIN, because the sessions, timers and views need a
// QApplication that lives as long as the benchmarks run.
int main(int argc, char **argv)
{
    // Set before the application is made, which is when Qt picks its platform; the run then needs
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
