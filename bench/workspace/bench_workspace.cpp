/*
 * Measures cloning a 10,000-file tree with TreeClone against cp with reflinks, setting up a
 * FolderEvents watch over 10,000 folders, and the delay from a write to its callback. The two
 * clone benchmarks share one lazily mounted Btrfs image and one source tree on it, and skip with a
 * stored reason when the mount fails. The watcher benchmarks each work in a temporary folder of
 * their own, with a Waiter that counts callbacks under a mutex.
 */
#include "Platform/Clone/TreeClone.h"
#include "Platform/FolderEvents/FolderEvents.h"
#include "Platform/Trash/FileOps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <unistd.h>

using namespace lindric;
using namespace std::chrono_literals;

namespace {

// True only when the program ended by itself within 120 s with exit code 0. A program that could
// not be started gives false too, because waitForFinished then fails.
bool run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A Btrfs image mounted for the whole run, or nothing when that is not possible.
struct BtrfsMount {
    // The destructor body runs before members are destroyed, so the image is unmounted before this
    // folder is deleted.
    QTemporaryDir holder;
    // Empty unless the mount succeeded; the destructor and cloneSource() test it.
    QString point;
    QString why;

    BtrfsMount()
    {
        if (geteuid() != 0) {
            why = "needs root to mount a Btrfs image";
            return;
        }
        const QString image = holder.filePath("image");
        const QString mnt = holder.filePath("mnt");
        QDir().mkpath(mnt);
        // The || chain stops at the first step that fails, as each step needs the file or file
        // system made by the one before.
        if (!run("/usr/bin/truncate", {"-s", "1G", image}) || !run("/usr/sbin/mkfs.btrfs", {"-q", image})
            || !run("/usr/bin/mount", {"-o", "loop", image, mnt})) {
            why = "could not make and mount a Btrfs image (is btrfs-progs installed?)";
            return;
        }
        point = mnt;
    }
    ~BtrfsMount()
    {
        if (!point.isEmpty())
            run("/usr/bin/umount", {"-l", point});
    }
};

BtrfsMount &btrfs()
{
    // Made on the first call, so a run of the watcher benchmarks alone mounts nothing. A failed
    // mount is not tried again.
    static BtrfsMount mount;
    return mount;
}

// 10,000 files of 4 KiB in 100 folders of 10 subfolders each.
void makeTree(const QString &root, int files)
{
    const QByteArray block(4096, 'x');
    for (int i = 0; i < files; ++i) {
        // File 1234 goes to d34/e2: 1234 % 100 is 34, and 12 % 10 is 2.
        const QString folder = QStringLiteral("%1/d%2/e%3").arg(root).arg(i % 100).arg((i / 100) % 10);
        // The first 1000 values of i meet each pair of d and e once, so later files find their
        // folder in place.
        if (i < 1000)
            QDir().mkpath(folder);
        QFile file(QStringLiteral("%1/f%2.txt").arg(folder).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(block);
    }
}

QString cloneSource()
{
    static QString source;
    if (source.isEmpty() && !btrfs().point.isEmpty()) {
        source = btrfs().point + "/tree";
        makeTree(source, 10000);
        // Writes the new files out first, so that their write-back does not fall into the timed
        // clones.
        sync();
    }
    return source;
}

void BM_CloneWalk(benchmark::State &state)
{
    const QString source = cloneSource();
    if (source.isEmpty()) {
        state.SkipWithError(btrfs().why.toUtf8().constData());
        return;
    }
    const QString copy = btrfs().point + "/walk-copy";
    for (auto _ : state) {
        const auto cloned = TreeClone::cloneTree(source, copy);
        if (!cloned) {
            state.SkipWithError(cloned.error().description().toUtf8().constData());
            return;
        }
        // Removing the copy is not timed, but must happen before the next round, which clones to
        // the same path.
        state.PauseTiming();
        FileOps::removeTree(copy);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CloneWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpReflink(benchmark::State &state)
{
    const QString source = cloneSource();
    if (source.isEmpty()) {
        state.SkipWithError(btrfs().why.toUtf8().constData());
        return;
    }
    const QString copy = btrfs().point + "/cp-copy";
    for (auto _ : state) {
        if (!run("/usr/bin/cp", {"-a", "--reflink=always", source, copy})) {
            state.SkipWithError("cp --reflink=always failed");
            return;
        }
        // The copy has to go before the next round: cp -a would put the tree inside an existing
        // folder instead of creating it.
        state.PauseTiming();
        FileOps::removeTree(copy);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
// The copying happens in a child process, so this thread's CPU time would miss it; wall time does
// not.
BENCHMARK(BM_CpReflink)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Waiter {
    std::mutex mutex;
    std::condition_variable changed;
    int batches = 0;

    // The callback captures this, so the Waiter must outlive the watcher. Both users declare it
    // first, and it is therefore destroyed last.
    FolderEvents::Callbacks callbacks()
    {
        return {[this](const QStringList &) {
                    std::lock_guard lock(mutex);
                    ++batches;
                    changed.notify_all();
                },
                {}};
    }
    void waitBatches(int n)
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a batch that arrived before the wait began, and the 10 s limit
        // keeps the run from hanging.
        changed.wait_for(lock, 10s, [&] { return batches >= n; });
    }
};

// Watching every folder of a 10,000-folder tree (start returns once all are watched).
void BM_WatcherSetup(benchmark::State &state)
{
    QTemporaryDir dir;
    // Folder 1234 becomes a123/b4, so 1,000 parents hold 10,000 leaves.
    for (int i = 0; i < 10000; ++i)
        QDir().mkpath(QStringLiteral("%1/a%2/b%3").arg(dir.path()).arg(i / 10).arg(i % 10));
    for (auto _ : state) {
        Waiter waiter;
        auto watcher = FolderEvents::start(dir.path(), 300ms, waiter.callbacks());
        state.PauseTiming();
        if (watcher->watchCount() < 10000)
            state.SkipWithError("out of inotify watches");
        watcher.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WatcherSetup)->Unit(benchmark::kMillisecond)->UseRealTime();

// From a write after a quiet spell to its delivery (the default 0.3 s latency).
void BM_WriteToBatch(benchmark::State &state)
{
    QTemporaryDir dir;
    Waiter waiter;
    auto watcher = FolderEvents::start(dir.path(), 300ms, waiter.callbacks());
    int n = 0;
    const QByteArray path = QFile::encodeName(dir.filePath("f"));
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(310ms); // a quiet spell longer than the latency
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        close(fd);
        // The batch count is never reset, so the n-th write waits for a total of n.
        waiter.waitBatches(++n);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_WriteToBatch)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(10);

} // namespace

BENCHMARK_MAIN();
