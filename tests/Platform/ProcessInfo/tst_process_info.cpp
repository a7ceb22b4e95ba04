/*
 * Checks liveness and path lookup with pids whose right answer is known beforehand. The pid is the
 * only input to either lookup, so the tests take it from this process, from a child they start, or
 * from a fixed number that can name no single process. The path tests compare against a path the
 * test can work out for itself.
 */
#include "Platform/ProcessInfo/ProcessInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace lindric;

class TestProcessInfo : public QObject {
    Q_OBJECT

private slots:
    void probesLiveness_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<bool>("alive");
        QTest::newRow("this process") << qint64(::getpid()) << true;
        QTest::newRow("zero names a group, not a process") << qint64(0) << false;
        QTest::newRow("negative") << qint64(-1) << false;
    }

    void probesLiveness()
    {
        QFETCH(qint64, pid);
        QFETCH(bool, alive);
        QCOMPARE(ProcessInfo::isAlive(pid_t(pid)), alive);
    }

    void endedProcessIsNotAliveAndHasNoPath()
    {
        QProcess process;
        process.start("/bin/true");
        QVERIFY(process.waitForFinished());
        const auto pid = pid_t(process.processId());
        QVERIFY(!ProcessInfo::isAlive(pid));
        QCOMPARE(ProcessInfo::executablePath(pid), QString());
    }

    void executablePathOfThisProcess()
    {
        // The expected path is canonical, so a build folder reached through a symbolic link still
        // compares equal to the resolved path.
        QCOMPARE(ProcessInfo::executablePath(::getpid()),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    }

    void replacedExecutableKeepsItsPath()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath("tool");
        QVERIFY(QFile::copy("/bin/sleep", program));
        QProcess process;
        // Thirty seconds keep the child running through the removal and the lookup; kill() below
        // ends it early.
        process.start(program, {"30"});
        QVERIFY(process.waitForStarted());
        QVERIFY(QFile::remove(program)); // an upgrade in place removes the running file
        // On Linux the /proc link of a process whose file was removed ends in " (deleted)". The
        // plain path is expected here, without that ending.
        QCOMPARE(ProcessInfo::executablePath(pid_t(process.processId())), program);
        process.kill();
        process.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestProcessInfo)
#include "tst_process_info.moc"
