/*
 * Runs a folder watcher against real folders and checks which files it reports, when, and how many
 * folders it holds a watch on. Shell scripts or direct file calls make the changes, the watcher
 * delivers batches of paths from its own thread to a Collector, and the test thread polls the
 * Collector until the expected state is reached. Where a test must know that nothing more is
 * coming from an action, it writes a sentinel file afterwards and waits for that. The Collector
 * has to outlive the watcher, since the callbacks point into it, so it is declared first in each
 * test.
 */
#include "Platform/FolderEvents/FolderEvents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include "TestFiles.h"

using namespace lindric;
using namespace lindric::testing;
using namespace std::chrono_literals;

namespace {

// Collects what a watcher delivers, from its thread.
struct Collector {
    // Guards batches, which the watcher's thread appends to while the test thread reads.
    std::mutex mutex;
    QList<QStringList> batches;
    std::atomic<int> finishes{0};
    // Set by the batch callback and checked by the test at the end, so that a failure is reported
    // from the test's own thread.
    std::atomic<bool> deliveredAfterFinish{false};

    // The callbacks capture this object by address, so it must neither move nor be destroyed while
    // a watcher holds them.
    FolderEvents::Callbacks callbacks()
    {
        return {[this](const QStringList &batch) {
                    std::lock_guard lock(mutex);
                    if (finishes > 0)
                        deliveredAfterFinish = true;
                    batches.append(batch);
                },
                [this] { ++finishes; }};
    }

    // Returns a copy made under the lock, so callers can go through it while further batches
    // arrive.
    QList<QStringList> taken()
    {
        std::lock_guard lock(mutex);
        return batches;
    }

    // Joins the batches in order of delivery and keeps duplicates: a path reported in two batches
    // appears twice.
    QStringList all()
    {
        QStringList result;
        for (const QStringList &batch : taken())
            result += batch;
        return result;
    }

    bool contains(const QString &path) { return all().contains(path); }
};

// Runs a script with `folder` as its working directory and `outside` available as $OUT, and
// returns whether it succeeded within 30 seconds. The call blocks, so the changes are on disk when
// it returns.
bool shell(const QString &script, const QString &folder, const QString &outside)
{
    // Rows without a setup pass an empty script, which counts as success.
    if (script.isEmpty())
        return true;
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OUT"), outside);
    process.setProcessEnvironment(env);
    // With -e the shell stops at the first failing command, so a broken step in the middle makes
    // the whole script fail instead of going unnoticed.
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-ec"), script});
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// Runs `action`, then writes a sentinel file and waits for it: the files
// reported before it, relative to `folder`. Nothing when the action failed or
// the sentinel never came.
std::optional<QSet<QString>> reportedFor(const QString &action, const QString &folder, const QString &outside,
                                         Collector &collector)
{
    // The sentinel is written by a second shell after the action's has exited, so its events are
    // queued behind those of the action.
    if (!shell(action, folder, outside) || !shell(QStringLiteral("echo done > zz-sentinel"), folder, outside))
        return std::nullopt;
    const QString sentinel = folder + QStringLiteral("/zz-sentinel");
    if (!QTest::qWaitFor([&] { return collector.contains(sentinel); }, 10000))
        return std::nullopt;
    QSet<QString> got;
    for (const QString &path : collector.all()) {
        // The sentinel may be reported more than once, for its creation and for its write, so it
        // is filtered out wherever it appears. The set likewise folds repeated reports of other
        // files.
        if (path != sentinel)
            got.insert(QDir(folder).relativeFilePath(path));
    }
    return got;
}

} // namespace

class FolderEventsTest : public QObject {
    Q_OBJECT

private slots:
    // Each action is followed by writing a sentinel file; everything before the
    // sentinel is what the action produced.
    void scenarios_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("new file at the top") << QString() << "echo x > new.txt" << QStringList{"new.txt"};
        QTest::newRow("file in a subfolder has its full path")
            << "mkdir -p sub/inner" << "echo x > sub/inner/f.txt" << QStringList{"sub/inner/f.txt"};
        QTest::newRow("changed file") << "echo x > f" << "echo y >> f" << QStringList{"f"};
        QTest::newRow("metadata change") << "echo x > f" << "chmod 600 f" << QStringList{"f"};
        // The links are not regular files, and following the first would lead to a folder, so
        // neither may be reported.
        QTest::newRow("new folder and links yield nothing")
            << QString() << "mkdir empty; ln -s empty link; ln -s nowhere dangling" << QStringList{};
        QTest::newRow("deleted file yields nothing") << "echo x > old" << "rm old" << QStringList{};
        // The old name is reported although nothing is there any more, unlike that of a deleted
        // file in the row above.
        QTest::newRow("renamed file reports both names") << "echo x > a" << "mv a b" << QStringList{"a", "b"};
        // An inotify watch covers one folder, not the tree below it. The files may be written
        // before n1 and n2 have watches, so they must be found even if no event came for them.
        QTest::newRow("files written into a new folder at once")
            << QString() << "mkdir -p n1/n2; echo x > n1/n2/f; echo y > n1/g" << QStringList{"n1/n2/f", "n1/g"};
        QTest::newRow("renamed folder is watched under its new name")
            << "mkdir -p old/deep" << "mv old new; echo x > new/deep/f" << QStringList{"new/deep/f"};
        // An inotify watch stays with the folder itself when it is renamed. Unless it is dropped,
        // the write in $OUT would be reported under the old path.
        QTest::newRow("folder moved out is no longer watched")
            << "mkdir -p inside/deep" << "mv inside \"$OUT/\"; echo x > \"$OUT/inside/deep/f\"" << QStringList{};
        // Moving a tree in raises an event for its top folder only, so y must be discovered by
        // looking inside.
        QTest::newRow("folder moved in is watched")
            << "mkdir -p \"$OUT/x/y\"" << "mv \"$OUT/x\" in; echo z > in/y/f" << QStringList{"in/y/f"};
        QTest::newRow("removed folder yields nothing")
            << "mkdir -p gone/deep; echo x > gone/deep/f" << "rm -rf gone" << QStringList{};
        QTest::newRow("hidden folders are watched too")
            << "mkdir .cache" << "echo x > .cache/f" << QStringList{".cache/f"};
    }

    void scenarios()
    {
        QFETCH(QString, setup);
        QFETCH(QString, action);
        QFETCH(QStringList, expected);

        QTemporaryDir dir, outside;
        QVERIFY(shell(setup, dir.path(), outside.path()));
        Collector collector;
        auto watcher = FolderEvents::start(dir.path(), 20ms, collector.callbacks());
        QVERIFY(watcher);

        const std::optional<QSet<QString>> got = reportedFor(action, dir.path(), outside.path(), collector);
        QVERIFY(got);
        // Compared as sets, because neither the order nor the number of reports matters in these
        // scenarios.
        QCOMPARE(*got, QSet<QString>(expected.begin(), expected.end()));
        for (const QStringList &batch : collector.taken())
            QVERIFY(!batch.isEmpty());
    }

    // Every folder has its watch when start returns: files written into 3,000
    // subfolders right after it are all reported.
    void filesWrittenRightAfterStartAreAllReported()
    {
        const auto memory = inMemoryTemporaryDir();
        QTemporaryDir &dir = *memory;
        constexpr int folders = 3000;
        for (int i = 0; i < folders; ++i)
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("d%1").arg(i)));
        Collector collector;
        auto watcher = FolderEvents::start(dir.path(), 20ms, collector.callbacks());
        QVERIFY(watcher);
        // One watch for each subfolder and one for the top: 3,001.
        QCOMPARE(watcher->watchCount(), folders + 1);
        for (int i = 0; i < folders; ++i) {
            // Files are created by direct system calls, so that no time passes between start and
            // the first of them for a shell to launch.
            const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("d%1/f").arg(i)));
            const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            close(fd);
        }
        const auto reported = [&] {
            const QStringList all = collector.all();
            // Counts distinct paths, since creating and closing a file may be reported in separate
            // batches and would otherwise be counted twice.
            return QSet<QString>(all.begin(), all.end()).size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(reported(), folders, 20000);
    }

    // Skipped folders get no watch, nor does anything below them, whenever
    // they appear; files in them yield nothing. `watches` counts the top too.
    void skippedFoldersGetNoWatch_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("watches");

        // The three watches are the top, src and src/app.
        QTest::newRow("hidden and named folders present at the start")
            << "mkdir -p .git/objects/aa node_modules/x/y venv/lib src/app"
            << "echo x > .git/objects/aa/f; echo x > node_modules/x/y/f; echo x > venv/lib/f; echo x > src/app/f"
            << QStringList{"src/app/f"} << 3;
        QTest::newRow("a 20,000-folder node_modules adds no watch")
            << "mkdir -p node_modules; cd node_modules; seq 1 20000 | sed 's/^/p/' | xargs mkdir; cd ..; mkdir web"
            << "echo x > node_modules/p7/index.js; echo x > web/index.html" << QStringList{"web/index.html"} << 2;
        QTest::newRow("made after the start")
            << QString() << "mkdir -p node_modules/a .cache/b; echo x > node_modules/a/f; echo x > .cache/b/f"
            << QStringList{} << 1;
        // The skip list applies to folders; a regular file of that name is an ordinary change.
        QTest::newRow("a file named like a skipped folder is reported")
            << QString() << "echo x > venv" << QStringList{"venv"} << 1;
        // lib and lib/deep start out watched, and both watches must go at the rename, leaving the
        // top.
        QTest::newRow("renamed to a skipped name loses its watches")
            << "mkdir -p lib/deep" << "mv lib node_modules; echo x > node_modules/deep/f" << QStringList{} << 1;
        // The opposite case: nothing below the top is watched at first, and the rename must add
        // both lib and lib/deep.
        QTest::newRow("renamed from a skipped name is watched")
            << "mkdir -p node_modules/deep" << "mv node_modules lib; echo x > lib/deep/f" << QStringList{"lib/deep/f"}
            << 3;
        QTest::newRow("moved in under a skipped name") << "mkdir -p \"$OUT/x/y\""
                                                       << "mv \"$OUT/x\" Pods; echo z > Pods/y/f" << QStringList{}
                                                       << 1;
    }

    void skippedFoldersGetNoWatch()
    {
        QFETCH(QString, setup);
        QFETCH(QString, action);
        QFETCH(QStringList, expected);
        QFETCH(int, watches);

        const auto memory = inMemoryTemporaryDir();
        const auto elsewhere = inMemoryTemporaryDir();
        QTemporaryDir &dir = *memory, &outside = *elsewhere;
        QVERIFY(shell(setup, dir.path(), outside.path()));
        Collector collector;
        // Neither .git nor .cache is in the list of names; the leading true is what covers hidden
        // folders.
        const FolderSkip skip{true, {"node_modules", "DerivedData", "Pods", "__pycache__", "venv"}};
        auto watcher = FolderEvents::start(dir.path(), 20ms, collector.callbacks(), skip);
        QVERIFY(watcher);

        const std::optional<QSet<QString>> got = reportedFor(action, dir.path(), outside.path(), collector);
        QVERIFY(got);
        QCOMPARE(*got, QSet<QString>(expected.begin(), expected.end()));
        // Read after the sentinel has arrived, when the watcher has worked through the action's
        // events and the count has settled.
        QCOMPARE(watcher->watchCount(), watches);
    }

    // The watched folder itself going ends the watching: what came before is
    // delivered first, then onFinished, once, and nothing after it.
    void theFolderGoingEndsTheWatching_data()
    {
        QTest::addColumn<QString>("action"); // run in the parent of the watched folder "w"
        QTest::addColumn<bool>("keepsPending"); // whether the file written last still exists
        QTest::newRow("removed") << "rm -rf w" << false;
        // The file still exists, but at its new place; it is nevertheless expected under the path
        // it had while watched.
        QTest::newRow("moved away") << "mv w \"$OUT/\"" << true;
        // A folder of the same name is back at once, but it is a different folder, and the
        // watching must end all the same.
        QTest::newRow("replaced by a new folder") << "rm -rf w; mkdir w" << false;
        // A rename can replace a folder only if that one is empty, hence the rm first. With -T, mv
        // puts fresh in the place of w instead of moving it inside.
        QTest::newRow("replaced by a rename") << "rm -rf w/*; mkdir fresh; mv -T fresh w" << false;
    }

    void theFolderGoingEndsTheWatching()
    {
        QFETCH(QString, action);
        QFETCH(bool, keepsPending);
        QTemporaryDir dir, outside;
        const QString watched = dir.filePath(QStringLiteral("w"));
        QVERIFY(shell(QStringLiteral("mkdir -p w/sub"), dir.path(), outside.path()));
        Collector collector;
        auto watcher = FolderEvents::start(watched, 3600s, collector.callbacks());
        QVERIFY(watcher);
        QVERIFY(!watcher->hasFinished());
        QVERIFY(shell(QStringLiteral("echo 1 > w/first"), dir.path(), outside.path()));
        // This delivery has to come before the next write: it starts the hour-long latency that
        // holds the second file back.
        QTRY_COMPARE(collector.taken().size(), 1);
        // Within the (hour-long) latency: held back until the end.
        QVERIFY(shell(QStringLiteral("echo 2 > w/sub/second"), dir.path(), outside.path()));

        QVERIFY(shell(action, dir.path(), outside.path()));
        QTRY_VERIFY_WITH_TIMEOUT(watcher->hasFinished(), 10000);
        QCOMPARE(collector.finishes.load(), 1);
        QVERIFY(!collector.deliveredAfterFinish);
        QCOMPARE(collector.contains(watched + QStringLiteral("/sub/second")), keepsPending);
        // Destroying a watcher whose watching has already ended by itself is part of the test.
        watcher.reset();
    }

    void removedAndMovedOutFoldersLoseTheirWatches()
    {
        QTemporaryDir dir, outside;
        QVERIFY(shell(QStringLiteral("mkdir -p a/b/c d"), dir.path(), outside.path()));
        Collector collector;
        auto watcher = FolderEvents::start(dir.path(), 20ms, collector.callbacks());
        QVERIFY(watcher);
        // The top, a, a/b, a/b/c and d.
        QCOMPARE(watcher->watchCount(), 5);
        QVERIFY(shell(QStringLiteral("rm -rf a; mv d \"$OUT/\"; mkdir e"), dir.path(), outside.path()));
        // Only the top and the new e remain: the three folders under a were deleted, and d still
        // exists but outside the tree.
        QTRY_COMPARE(watcher->watchCount(), 2);
    }

    // The first change after a quiet spell comes at once; what follows within
    // the latency waits for it (here an hour, so it never comes).
    void firstChangeAfterQuietComesAtOnceTheRestWaits()
    {
        QTemporaryDir dir;
        Collector collector;
        auto watcher = FolderEvents::start(dir.path(), 3600s, collector.callbacks());
        QVERIFY(watcher);
        QVERIFY(shell(QStringLiteral("echo 1 > first"), dir.path(), QString()));
        QTRY_COMPARE(collector.taken().size(), 1);
        QCOMPARE(collector.taken().first(), QStringList{dir.filePath(QStringLiteral("first"))});
        QVERIFY(shell(QStringLiteral("echo 2 > second"), dir.path(), QString()));
        // That nothing arrives can only be shown by waiting; 200 ms is long for a delivery made at
        // once and far below the latency.
        QTest::qWait(200);
        QCOMPARE(collector.taken().size(), 1);
    }

    // Within the latency, several files arrive together, each once, and a file
    // made and removed meanwhile is not among them.
    void writesWithinTheLatencyArriveTogether()
    {
        QTemporaryDir dir;
        Collector collector;
        auto watcher = FolderEvents::start(dir.path(), 1500ms, collector.callbacks());
        QVERIFY(watcher);
        // Uses up the immediate delivery, so that the writes below fall into one latency period
        // and arrive as a single batch.
        writeFile(dir.filePath("warm"), "w");
        QTRY_COMPARE(collector.taken().size(), 1);
        writeFile(dir.filePath("one"), "1");
        writeFile(dir.filePath("two"), "2");
        writeFile(dir.filePath("two"), "2 again");
        writeFile(dir.filePath("temp"), "t");
        QVERIFY(QFile::remove(dir.filePath("temp")));
        writeFile(dir.filePath("three"), "3");
        QTRY_COMPARE_WITH_TIMEOUT(collector.taken().size(), 2, 10000);
        // The warm file's own write may trail its creation into this delivery.
        QStringList second = collector.taken().at(1);
        second.removeAll(dir.filePath("warm"));
        // Compared as a list, so order counts: files come in the order they first changed, and the
        // second write to two neither moves nor repeats it.
        QCOMPARE(second, (QStringList{dir.filePath("one"), dir.filePath("two"), dir.filePath("three")}));
    }

    // A queue overflow loses events; a rescan reports what changed recently and
    // watches the folders made meanwhile.
    void overflowIsAnsweredByARescan()
    {
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        QVERIFY(limitFile.open(QIODevice::ReadOnly));
        const int limit = limitFile.readAll().trimmed().toInt();
        // The test creates more files than the queue has places, which would take too long with a
        // very large limit.
        if (limit <= 0 || limit > 100000)
            QSKIP("the inotify queue is too long to overflow in a test");

        QTemporaryDir dir;
        QSemaphore gate;
        std::atomic<bool> blocked{false};
        Collector collector;
        auto callbacks = collector.callbacks();
        // Keeps the collecting callback, which is replaced on the next line but still called from
        // inside the replacement.
        auto deliver = callbacks.onBatch;
        callbacks.onBatch = [&](const QStringList &batch) {
            deliver(batch);
            // exchange returns the previous value, so the first batch blocks here and later ones
            // pass straight through.
            if (!blocked.exchange(true))
                gate.acquire(); // hold the watcher's thread so its queue fills up
        };
        auto watcher = FolderEvents::start(dir.path(), 20ms, callbacks);
        QVERIFY(watcher);
        QVERIFY(shell(QStringLiteral("echo 1 > first"), dir.path(), QString()));
        QTRY_VERIFY(blocked);

        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("late")));
        // Each new file adds at least one event while nobody reads the queue, so it is full before
        // the loop ends. With a limit of 16384, 16584 files are made.
        for (int i = 0; i < limit + 200; ++i) {
            const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("f-%1").arg(i)));
            const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            close(fd);
        }
        gate.release();

        // The last file made, long after the queue was full: its own events were dropped, so it
        // can only be reported by the rescan.
        const QString last = dir.filePath(QStringLiteral("f-%1").arg(limit + 199));
        QTRY_VERIFY_WITH_TIMEOUT(collector.contains(last), 20000);
        // Written after the rescan has reported, so this file has to come through a watch on late.
        QVERIFY(shell(QStringLiteral("echo x > late/after"), dir.path(), QString()));
        QTRY_VERIFY_WITH_TIMEOUT(collector.contains(dir.filePath(QStringLiteral("late/after"))), 10000);
        // The top and late, each counted once even though the rescan went over the top again.
        QCOMPARE(watcher->watchCount(), 2);
    }

    void unwatchablePathsGiveNoStream_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("missing") << "missing";
        QTest::newRow("a file") << "file";
        QTest::newRow("a link to a folder") << "link";
    }

    void unwatchablePathsGiveNoStream()
    {
        QFETCH(QString, entry);
        QTemporaryDir dir;
        QVERIFY(shell(QStringLiteral("echo x > file; mkdir real; ln -s real link"), dir.path(), QString()));
        Collector collector;
        // Refusal shows as an empty result from start. The link row is refused even though its
        // target is a folder that could be watched.
        QVERIFY(!FolderEvents::start(dir.filePath(entry), 20ms, collector.callbacks()));
    }

    void endingTheStreamClosesItsDescriptor()
    {
        QTemporaryDir dir;
        Collector collector;
        auto watcher = FolderEvents::start(dir.path(), 20ms, collector.callbacks());
        QVERIFY(watcher);
        const int fd = watcher->descriptor();
        QVERIFY(fcntl(fd, F_GETFD) != -1);
        watcher.reset();
        // The descriptor must be closed by the time reset returns. Nothing may open a file between
        // the two calls, since the system could hand out the same number again.
        QCOMPARE(fcntl(fd, F_GETFD), -1);
        QCOMPARE(errno, EBADF);
    }
};

QTEST_GUILESS_MAIN(FolderEventsTest)
#include "tst_folderevents.moc"
