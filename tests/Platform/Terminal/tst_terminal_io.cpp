// The session's PTY side with both emulator cores: programs of released
// sessions are reaped (and killed when a terminate's grace runs out), output
// read ahead of parsing stays bounded and arrives whole, and input larger than
// the terminal's buffer reaches the program.
#include "Platform/Terminal/Ghostty/GhosttyCore.h"
#include "Platform/Terminal/TerminalSession.h"
#include "Platform/Terminal/VTerm/VTermEmulator.h"

#include <QSignalSpy>
#include <QTest>
#include "TerminalTestSupport.h"

#include <csignal>
#include <condition_variable>
#include <mutex>
#include <sys/wait.h>

using namespace lindric;
using namespace lindric::testing;

namespace {

// Chooses the emulator core behind a session. It serves as a test data column, so each test body
// below runs once per core.
enum class Engine { ghostty, vterm };

// Hands the session a factory rather than a finished core: the session supplies columns and rows
// and gets back a core of the chosen kind, which it then owns.
std::unique_ptr<TerminalSession> makeSession(Engine engine)
{
    if (engine == Engine::ghostty)
        return std::make_unique<TerminalSession>([](int c, int r) { return std::make_unique<GhosttyCore>(c, r); });
    return std::make_unique<TerminalSession>([](int c, int r) { return std::make_unique<VTermEmulator>(c, r); });
}

QStringList baseEnvironment()
{
    return {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("TERM=xterm-256color"), QStringLiteral("LANG=C.UTF-8")};
}

// True while the pid names a process, a zombie included (only reaping frees it).
bool pidExists(pid_t pid)
{
    // Signal 0 delivers nothing and only checks the target. A refusal for lack of permission still
    // means the process exists, so ESRCH alone counts as gone; errno is read only after kill has
    // failed.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Fits tests whose only column is the engine. That column has to be added before this call, and a
// test with more columns builds its rows itself.
void addEngineRows(const char *what)
{
    QTest::newRow(qPrintable(QStringLiteral("libghostty, %1").arg(QLatin1String(what)))) << Engine::ghostty;
    QTest::newRow(qPrintable(QStringLiteral("libvterm, %1").arg(QLatin1String(what)))) << Engine::vterm;
}

} // namespace

// Needed for addColumn and QFETCH to carry the enum, and it has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Engine)

class TerminalIoTest : public QObject {
    Q_OBJECT
private slots:
    void releasedProgramsAreReaped_data()
    {
        QTest::addColumn<Engine>("engine");
        QTest::addColumn<bool>("stopFirst");
        // Two ways of stopping times two cores gives four rows.
        for (bool stop : {true, false}) {
            const char *what = stop ? "stop then release" : "release, then the program ends";
            QTest::newRow(qPrintable(QStringLiteral("libghostty, %1").arg(QLatin1String(what)))) << Engine::ghostty << stop;
            QTest::newRow(qPrintable(QStringLiteral("libvterm, %1").arg(QLatin1String(what)))) << Engine::vterm << stop;
        }
    }
    void releasedProgramsAreReaped()
    {
        QFETCH(Engine, engine);
        QFETCH(bool, stopFirst);
        auto session = makeSession(engine);
        // Ignores hang-up and terminate: only SIGKILL ends it.
        const auto pid = session->start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("trap '' HUP TERM; echo armed; while :; do sleep 0.05; done")},
            baseEnvironment(), QDir::tempPath());
        QVERIFY(pid.has_value());
        QVERIFY(waitForText(*session, QStringLiteral("armed")));
        // The shell ignores the polite signals, so the 200 ms grace has to run out before it can
        // end. The session is released straight after this call, and the pid must vanish all the
        // same.
        if (stopFirst)
            session->terminate(std::chrono::milliseconds(200));
        session.reset();
        if (stopFirst) {
            QTRY_VERIFY_WITH_TIMEOUT(!pidExists(*pid), 5000);
        } else {
            // Released without a stop it keeps running, and is reaped when it ends.
            QTest::qWait(100);
            // The kill that follows uses a negative pid, which addresses the whole process group,
            // so the shell's current sleep ends with it.
            QVERIFY(pidExists(*pid));
            ::kill(-*pid, SIGKILL);
            // The test itself never waits for the child, so the pid disappears only once something
            // else has collected its exit status.
            QTRY_VERIFY_WITH_TIMEOUT(!pidExists(*pid), 5000);
        }
    }

    void outputReadAheadIsBoundedAndArrivesWhole_data()
    {
        QTest::addColumn<Engine>("engine");
        addEngineRows("a held emulation thread");
    }
    void outputReadAheadIsBoundedAndArrivesWhole()
    {
        QFETCH(Engine, engine);
        auto session = makeSession(engine);
        QSignalSpy exited(session.get(), &TerminalSession::programExited);
        // About 7 MB, far more than the read-ahead may hold.
        QVERIFY(session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
            QStringLiteral("seq 1 1000000; echo end-of-flood")}, baseEnvironment(), QDir::tempPath()).has_value());
        size_t mostPending = 0;
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        // A second thread makes the blocking call, which leaves the test thread free to sample the
        // pending bytes and later to set release.
        std::thread holder([&] {
            // Keeps the session's emulation thread busy while the program writes.
            session->withCore([&](TerminalEmulator &) {
                std::unique_lock lock(m);
                // The predicate covers both a spurious wake-up and a release that was set before
                // the wait began.
                cv.wait(lock, [&] { return release; });
            });
        });
        // Reaching 1 MiB shows that output is still being read while parsing stands still.
        QTRY_VERIFY_WITH_TIMEOUT(session->pendingOutputBytes() >= (size_t(1) << 20), 10000);
        // Sampling goes on for another 300 ms, about every 10 ms, and keeps the highest value, so
        // growth past the limit shows even if the figure drops again.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < settle) {
            mostPending = std::max(mostPending, session->pendingOutputBytes());
            QTest::qWait(10);
        }
        {
            // Setting the flag under the mutex keeps the holder from missing the notification
            // between testing the predicate and going to sleep.
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_one();
        holder.join();
        // The limit is 2 MiB plus 64 KiB, or 2162688 bytes, less than a third of what the program
        // writes.
        QVERIFY2(mostPending <= (size_t(2) << 20) + (size_t(64) << 10), qPrintable(QString::number(mostPending)));
        QTRY_VERIFY_WITH_TIMEOUT(exited.count() > 0, 60000);
        // What history keeps of it is one unbroken run up to the last line.
        QStringList numbers;
        for (const QString &line : screenText(*session).split(QLatin1Char('\n'))) {
            if (line.trimmed() == QLatin1String("end-of-flood"))
                break;
            if (!line.trimmed().isEmpty())
                numbers << line.trimmed();
        }
        // How far back history reaches depends on the core, so the first number is left open; a
        // run of over 1000 lines keeps the next check meaningful.
        QVERIFY(numbers.size() > 1000);
        QCOMPARE(numbers.last(), QStringLiteral("1000000"));
        // A dropped or repeated piece of output would break the step of one somewhere, as in 5000
        // followed by 5210.
        for (qsizetype i = 1; i < numbers.size(); ++i)
            QCOMPARE(numbers[i].toInt(), numbers[i - 1].toInt() + 1);
        QCOMPARE(session->pendingOutputBytes(), size_t(0));
    }

    void inputLargerThanTheTerminalReachesTheProgram_data()
    {
        QTest::addColumn<Engine>("engine");
        addEngineRows("300 kB written at once");
    }
    void inputLargerThanTheTerminalReachesTheProgram()
    {
        QFETCH(Engine, engine);
        auto session = makeSession(engine);
        // Raw mode passes the bytes on without waiting for a newline, and with echo off they don't
        // fill the screen. "ready" comes after stty, so nothing is written before both apply.
        QVERIFY(session->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
            QStringLiteral("stty raw -echo; echo ready; n=$(head -c 300000 | wc -c); echo \"count:$n\"")},
            baseEnvironment(), QDir::tempPath()).has_value());
        QVERIFY(waitForText(*session, QStringLiteral("ready")));
        session->write(QByteArray(300000, 'x'));
        // head stops only at 300000 bytes or at end of input. If some were lost it would go on
        // waiting, no count would be printed and this wait would time out.
        QVERIFY(waitForText(*session, QStringLiteral("count:300000")));
    }
};

QTEST_GUILESS_MAIN(TerminalIoTest)
#include "tst_terminal_io.moc"
