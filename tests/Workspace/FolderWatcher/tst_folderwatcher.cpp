#include "Workspace/FolderWatcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace lindric;
using namespace std::chrono_literals;

namespace {

void write(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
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
        QSignalSpy ready(stream.get(), &FolderChanges::ready);
        QVERIFY(stream->isReady() || ready.wait(5000));

        write(dir.filePath("sub/a.txt"));
        const std::optional<QStringList> first = QCoro::waitFor(stream->next());
        QVERIFY(first);
        QCOMPARE(first->first(), dir.filePath("sub/a.txt"));

        QSignalSpy available(stream.get(), &FolderChanges::available);
        write(dir.filePath("b.txt"));
        QVERIFY(available.wait(5000));
        QStringList all;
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
        QVERIFY(stream->isFinished());
        QCOMPARE(QCoro::waitFor(stream->next()), std::nullopt);
    }

    void destroyingTheStreamEndsAWaitingReader()
    {
        QTemporaryDir dir;
        auto stream = FolderWatcher::changes(dir.path(), 10ms);
        std::optional<std::optional<QStringList>> got;
        auto reader = [&]() -> QCoro::Task<> { got = co_await stream->next(); };
        auto task = reader();
        QVERIFY(!got);
        stream.reset();
        QVERIFY(got);
        QCOMPARE(*got, std::nullopt);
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
        QSignalSpy ready(stream.get(), &FolderChanges::ready);
        QVERIFY(stream->isReady() || ready.wait(5000));
        for (int i = 0; i < 50; ++i)
            write(dir.filePath(QString::number(i)));
        stream.reset();
        QTest::qWait(50);
    }
};

QTEST_GUILESS_MAIN(FolderWatcherTest)
#include "tst_folderwatcher.moc"
