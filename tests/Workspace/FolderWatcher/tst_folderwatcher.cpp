/*
 * Runs FolderWatcher::changes on real temporary folders and checks what the returned stream
 * delivers and how it ends. Files are written to disk, and the changed paths come back in batches,
 * read by awaiting next() or by takeAll() after the available signal. QCoro::waitFor,
 * QSignalSpy::wait and qWait run the event loop of the test thread. Tests that check a result
 * without one of these in between require it to be there already. Most streams use a latency of
 * 10ms or less to keep the waits short.
 */
#include "Workspace/FolderWatcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include "TestFiles.h"

using namespace lindric;
using namespace std::chrono_literals;

namespace {

// The parent folder must exist, as opening a file does not create it. A failed QVERIFY returns
// from this helper only, and the calling test runs on.
void write(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// The inotify watches this process holds, as the kernel lists them.
int inotifyWatches()
{
    int count = 0;
    // Each open descriptor has an entry here, and the entry of an inotify descriptor holds one
    // "inotify wd:" line per watch.
    const QDir fds(QStringLiteral("/proc/self/fdinfo"));
    for (const QString &fd : fds.entryList(QDir::Files)) {
        QFile info(fds.filePath(fd));
        // A descriptor may be closed between listing and opening, as the one used for the listing
        // itself is.
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n'))
            count += line.startsWith("inotify wd:") ? 1 : 0;
    }
    return count;
}

} // namespace

class FolderWatcherTest : public QObject {
    Q_OBJECT

private slots:
    void deliveriesArriveInOrderOnTheCallersThread()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("sub"));
        auto stream = FolderWatcher::changes(dir.path(), 10ms);
        QVERIFY(!stream->isFinished());

        write(dir.filePath("sub/a.txt"));
        const std::optional<QStringList> first = QCoro::waitFor(stream->next());
        QVERIFY(first);
        QCOMPARE(first->first(), dir.filePath("sub/a.txt"));

        // The spy is attached after the first delivery and before the next write, so it sees only
        // later signals.
        QSignalSpy available(stream.get(), &FolderChanges::available);
        write(dir.filePath("b.txt"));
        QVERIFY(available.wait(5000));
        QStringList all;
        // Changes may be spread over several batches, so they are joined before looking for b.txt.
        for (const QStringList &batch : stream->takeAll()) {
            QVERIFY(!batch.isEmpty());
            all += batch;
        }
        QVERIFY(all.contains(dir.filePath("b.txt")));
    }

    void anUnwatchableFolderEndsAtOnce()
    {
        QTemporaryDir dir;
        auto stream = FolderWatcher::changes(dir.filePath("missing"));
        // No event loop has run yet, so the end must be set by the time changes() returns.
        QVERIFY(stream->isFinished());
        QCOMPARE(QCoro::waitFor(stream->next()), std::nullopt);
    }

    void destroyingTheStreamEndsAWaitingReader()
    {
        QTemporaryDir dir;
        auto stream = FolderWatcher::changes(dir.path(), 10ms);
        // The outer optional tells whether the reader has resumed, the inner one is what next()
        // gave it.
        std::optional<std::optional<QStringList>> got;
        auto reader = [&]() -> QCoro::Task<> { got = co_await stream->next(); };
        // A QCoro::Task starts at once, so the reader is already suspended in next() when this
        // returns.
        auto task = reader();
        QVERIFY(!got);
        // The reader has to be resumed from within the destruction: the next line checks it with
        // no event loop in between.
        stream.reset();
        QVERIFY(got);
        QCOMPARE(*got, std::nullopt);
    }

    // The folder going ends the stream after its last delivery, so that the
    // owner can make the folder again and watch it anew.
    void theFolderGoingFinishesTheStreamAndItCanBeWatchedAgain()
    {
        QTemporaryDir dir;
        const QString inbox = dir.filePath("inbox");
        QVERIFY(QDir().mkpath(inbox));
        auto stream = FolderWatcher::changes(inbox, 10ms);
        QSignalSpy finished(stream.get(), &FolderChanges::finished);

        write(inbox + "/event");
        QVERIFY(QCoro::waitFor(stream->next()));
        QVERIFY(QDir(inbox).removeRecursively());
        // The folder is back before this thread returns to its event loop. The old stream must end
        // all the same, not carry on with the new folder of the same name.
        QVERIFY(QDir().mkpath(inbox));
        QVERIFY(finished.wait(5000));
        QVERIFY(stream->isFinished());
        // Batches delivered before the end stay readable, so they are drained first; only then
        // does next() give nullopt.
        while (!stream->takeAll().isEmpty()) {
        }
        QCOMPARE(QCoro::waitFor(stream->next()), std::nullopt);

        auto again = FolderWatcher::changes(inbox, 10ms);
        QVERIFY(!again->isFinished());
        write(inbox + "/later");
        const std::optional<QStringList> later = QCoro::waitFor(again->next());
        QVERIFY(later);
        QCOMPARE(later->first(), inbox + "/later");
    }

    // A waiting reader learns of the end, and may drop the stream right there.
    void aReaderWaitingWhenTheFolderGoesGetsTheEnd()
    {
        QTemporaryDir dir;
        const QString watched = dir.filePath("w");
        QVERIFY(QDir().mkpath(watched));
        auto stream = FolderWatcher::changes(watched, 10ms);
        bool ended = false;
        auto reader = [&]() -> QCoro::Task<> {
            while (co_await stream->next()) {
            }
            ended = true;
            stream.reset();
        };
        auto task = reader();
        QVERIFY(QDir(watched).removeRecursively());
        QTRY_VERIFY(ended);
        QVERIFY(!stream);
    }

    // The skip rule is applied before a folder gets its watch: a large
    // node_modules costs none (counted from the kernel's own listing).
    void skippedFoldersCostNoWatch()
    {
        // Keeps the folder alive: dir below is only a reference into it.
        const auto memory = lindric::testing::inMemoryTemporaryDir();
        QTemporaryDir &dir = *memory;
        for (int i = 0; i < 2000; ++i)
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("node_modules/p%1").arg(i))));
        QVERIFY(QDir().mkpath(dir.filePath(".git/objects")));
        QVERIFY(QDir().mkpath(dir.filePath("src")));
        // Only the difference is compared, so watches held elsewhere in the process do not matter.
        const int before = inotifyWatches();
        auto stream = FolderWatcher::changes(dir.path(), 10ms, FolderSkip{true, {"node_modules"}});
        // Of the 2005 folders, only the top one and src are watched: node_modules with its 2000
        // subfolders, .git and .git/objects add nothing. The count is taken as soon as changes()
        // returns, so the watches must be in place by then.
        QCOMPARE(inotifyWatches() - before, 2);

        // The skipped file is written first, so a delivery for it would show up in the exact
        // comparison below.
        write(dir.filePath("node_modules/p1/index.js"));
        write(dir.filePath("src/page.html"));
        const std::optional<QStringList> batch = QCoro::waitFor(stream->next());
        QVERIFY(batch);
        QCOMPARE(*batch, QStringList{dir.filePath("src/page.html")});
    }

    void theDefaultLatencyIsAThirdOfASecond()
    {
        QCOMPARE(FolderWatcher::latency, 300ms);
    }

    // Deliveries queued for a stream that is gone are dropped, not crashed on.
    void endingTheStreamWithDeliveriesPending()
    {
        QTemporaryDir dir;
        auto stream = FolderWatcher::changes(dir.path(), 1ms);
        for (int i = 0; i < 50; ++i)
            write(dir.filePath(QString::number(i)));
        // No event loop has run since the stream was made, so whatever was queued for this thread
        // is still pending here.
        stream.reset();
        QTest::qWait(50);
    }
};

QTEST_GUILESS_MAIN(FolderWatcherTest)
#include "tst_folderwatcher.moc"
