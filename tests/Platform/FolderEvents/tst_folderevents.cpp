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
    std::mutex mutex;
    QList<QStringList> batches;
    std::atomic<bool> ready{false};

    FolderEvents::Callbacks callbacks()
    {
        return {[this](const QStringList &batch) {
                    std::lock_guard lock(mutex);
                    batches.append(batch);
                },
                [this] { ready = true; }};
    }

    QList<QStringList> taken()
    {
        std::lock_guard lock(mutex);
        return batches;
    }

    QStringList all()
    {
        QStringList result;
        for (const QStringList &batch : taken())
            result += batch;
        return result;
    }

    bool contains(const QString &path) { return all().contains(path); }
};

bool shell(const QString &script, const QString &folder, const QString &outside)
{
    if (script.isEmpty())
        return true;
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OUT"), outside);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-ec"), script});
    return process.waitForFinished(30000) && process.exitCode() == 0;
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
        QTest::newRow("new folder and links yield nothing")
            << QString() << "mkdir empty; ln -s empty link; ln -s nowhere dangling" << QStringList{};
        QTest::newRow("deleted file yields nothing") << "echo x > old" << "rm old" << QStringList{};
        QTest::newRow("renamed file reports both names") << "echo x > a" << "mv a b" << QStringList{"a", "b"};
        QTest::newRow("files written into a new folder at once")
            << QString() << "mkdir -p n1/n2; echo x > n1/n2/f; echo y > n1/g" << QStringList{"n1/n2/f", "n1/g"};
        QTest::newRow("renamed folder is watched under its new name")
            << "mkdir -p old/deep" << "mv old new; echo x > new/deep/f" << QStringList{"new/deep/f"};
        QTest::newRow("folder moved out is no longer watched")
            << "mkdir -p inside/deep" << "mv inside \"$OUT/\"; echo x > \"$OUT/inside/deep/f\"" << QStringList{};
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
        QTRY_VERIFY(collector.ready);

        QVERIFY(shell(action, dir.path(), outside.path()));
        QVERIFY(shell(QStringLiteral("echo done > zz-sentinel"), dir.path(), outside.path()));
        const QString sentinel = dir.filePath(QStringLiteral("zz-sentinel"));
        QTRY_VERIFY_WITH_TIMEOUT(collector.contains(sentinel), 10000);

        const QStringList all = collector.all();
        QSet<QString> got(all.begin(), all.end());
        got.remove(sentinel);
        QSet<QString> want;
        for (const QString &relative : expected)
            want.insert(dir.filePath(relative));
        QCOMPARE(got, want);
        for (const QStringList &batch : collector.taken())
            QVERIFY(!batch.isEmpty());
    }

    void removedAndMovedOutFoldersLoseTheirWatches()
    {
        QTemporaryDir dir, outside;
        QVERIFY(shell(QStringLiteral("mkdir -p a/b/c d"), dir.path(), outside.path()));
        Collector collector;
        auto watcher = FolderEvents::start(dir.path(), 20ms, collector.callbacks());
        QVERIFY(watcher);
        QTRY_VERIFY(collector.ready);
        QCOMPARE(watcher->watchCount(), 5);
        QVERIFY(shell(QStringLiteral("rm -rf a; mv d \"$OUT/\"; mkdir e"), dir.path(), outside.path()));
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
        QTRY_VERIFY(collector.ready);
        QVERIFY(shell(QStringLiteral("echo 1 > first"), dir.path(), QString()));
        QTRY_COMPARE(collector.taken().size(), 1);
        QCOMPARE(collector.taken().first(), QStringList{dir.filePath(QStringLiteral("first"))});
        QVERIFY(shell(QStringLiteral("echo 2 > second"), dir.path(), QString()));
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
        QTRY_VERIFY(collector.ready);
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
        QCOMPARE(second, (QStringList{dir.filePath("one"), dir.filePath("two"), dir.filePath("three")}));
    }

    // A queue overflow loses events; a rescan reports what changed recently and
    // watches the folders made meanwhile.
    void overflowIsAnsweredByARescan()
    {
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        QVERIFY(limitFile.open(QIODevice::ReadOnly));
        const int limit = limitFile.readAll().trimmed().toInt();
        if (limit <= 0 || limit > 100000)
            QSKIP("the inotify queue is too long to overflow in a test");

        QTemporaryDir dir;
        QSemaphore gate;
        std::atomic<bool> blocked{false};
        Collector collector;
        auto callbacks = collector.callbacks();
        auto deliver = callbacks.onBatch;
        callbacks.onBatch = [&](const QStringList &batch) {
            deliver(batch);
            if (!blocked.exchange(true))
                gate.acquire(); // hold the watcher's thread so its queue fills up
        };
        auto watcher = FolderEvents::start(dir.path(), 20ms, callbacks);
        QVERIFY(watcher);
        QTRY_VERIFY(collector.ready);
        QVERIFY(shell(QStringLiteral("echo 1 > first"), dir.path(), QString()));
        QTRY_VERIFY(blocked);

        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("late")));
        for (int i = 0; i < limit + 200; ++i) {
            const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("f-%1").arg(i)));
            const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            close(fd);
        }
        gate.release();

        const QString last = dir.filePath(QStringLiteral("f-%1").arg(limit + 199));
        QTRY_VERIFY_WITH_TIMEOUT(collector.contains(last), 20000);
        QVERIFY(shell(QStringLiteral("echo x > late/after"), dir.path(), QString()));
        QTRY_VERIFY_WITH_TIMEOUT(collector.contains(dir.filePath(QStringLiteral("late/after"))), 10000);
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
        QCOMPARE(fcntl(fd, F_GETFD), -1);
        QCOMPARE(errno, EBADF);
    }
};

QTEST_GUILESS_MAIN(FolderEventsTest)
#include "tst_folderevents.moc"
