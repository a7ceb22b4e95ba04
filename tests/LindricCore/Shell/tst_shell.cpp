/*
 * Checks running programs through Shell, both the blocking run() and runAsync() for coroutines. A
 * run ends in one of three ways: trimmed output, a failure with command, status and output, or a
 * start error when the program never ran. Output passes through capture files in the runtime
 * folder, which the suite points at a temporary folder so that it can check after each test that
 * none are left. Further tests cover failed waits, time-outs, inherited descriptors and the use of
 * threads. Several change state of the whole process and must put it back.
 */
#include "LindricCore/Shell.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>

using namespace lindric;
using namespace std::chrono_literals;

class ShellTest : public QObject {
    Q_OBJECT

    QTemporaryDir runtime;

    // Hidden entries are not skipped by the listing, and only names beginning with "lindric-"
    // count, so other files in the folder do no harm.
    QStringList captureFiles() const
    {
        return QDir(runtime.path()).entryList({"lindric-*"}, QDir::Files | QDir::Hidden);
    }
    static Shell::Result sh(const QString &script, Shell::Timeout timeout = std::nullopt)
    {
        return Shell::run("/bin/sh", {"-c", script}, {}, timeout);
    }

private slots:
    // This has to happen before the first run, as the capture files are made in the folder named
    // by this variable.
    void initTestCase() { qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8()); }
    // QtTest calls this after each test function and each data row, so failed, timed-out and
    // asynchronous runs are checked for leftover files too.
    void cleanup() { QCOMPARE(captureFiles(), QStringList()); }

    void output_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("output");
        // White space is trimmed at both ends only; line breaks inside the output stay, as the
        // "standard error too" row shows.
        QTest::newRow("trimmed") << "printf '  hello\\n\\n'" << "hello";
        QTest::newRow("white space only") << "printf ' \\n\\t\\n'" << "";
        // Both streams end up in one text, in the order in which they were written.
        QTest::newRow("standard error too") << "echo out; echo err >&2" << "out\nerr";
        QTest::newRow("standard error alone") << "echo only-err >&2" << "only-err";
        // The two bytes can't be decoded as UTF-8. The run still succeeds, but the whole output is
        // given as empty, including the readable "ok".
        QTest::newRow("invalid UTF-8") << "printf 'ok \\377\\376'" << "";
        QTest::newRow("UTF-8") << "printf 'Crème 🚀'" << "Crème 🚀";
        // cat must see the end of its input at once. If the child shared an open input with the
        // test, this row could hang.
        QTest::newRow("no input") << "cat; echo done" << "done";
    }
    void output()
    {
        QFETCH(QString, script);
        QFETCH(QString, output);
        const Shell::Result result = sh(script);
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().description()));
        QCOMPARE(*result, output);
    }

    void argumentsReachTheProgramUnchanged()
    {
        // No shell stands in between, so the empty argument survives and $HOME is not expanded.
        // printf repeats its format for each argument, which puts each one in its own brackets.
        const auto result = Shell::run("/usr/bin/printf", {"[%s]", "a b", "", "it's", "$HOME"});
        QVERIFY(result);
        QCOMPARE(*result, QString("[a b][][it's][$HOME]"));
    }

    void runsInTheWorkingFolder()
    {
        QTemporaryDir dir;
        const auto result = Shell::run("/bin/pwd", {}, dir.path());
        QVERIFY(result);
        // The temporary folder may be reached through a symbolic link, while pwd started this way
        // reports the resolved path.
        QCOMPARE(*result, QDir(dir.path()).canonicalPath());
    }

    void failureCarriesStatusAndOutput_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("description");
        // With no output the description is built from the command and the status; the next row
        // shows that a program's own message is used instead when there is one.
        QTest::newRow("silent") << "exit 1" << 1 << ""
                                << "/bin/sh -c exit 1 failed (1).";
        QTest::newRow("own message") << "echo 'fatal: not a git repository' >&2; exit 128" << 128
                                     << "fatal: not a git repository" << "fatal: not a git repository";
    }
    void failureCarriesStatusAndOutput()
    {
        QFETCH(QString, script);
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(QString, description);
        const auto result = sh(script);
        QVERIFY(!result);
        QVERIFY(result.error().isFailure());
        const Shell::Failure &f = *result.error().failure();
        // The command is the program and its arguments joined by blanks, without quoting. It is
        // meant for reading, not for running again.
        QCOMPARE(f.command, "/bin/sh -c " + script);
        QCOMPARE(f.status, status);
        QCOMPARE(f.output, output);
        QCOMPARE(f.errorDescription(), description);
        QCOMPARE(result.error().description(), description);
    }

    void missingExecutableIsAStartError()
    {
        const auto result = Shell::run("/nonexistent/tool", {"x"});
        QVERIFY(!result);
        QVERIFY(!result.error().isFailure());
        // A program that can't be started has no exit status, so the error carries the errno value
        // and failure() does not apply.
        QCOMPARE(result.error().startError()->code, ENOENT);
        QVERIFY(result.error().description().contains("/nonexistent/tool"));

        QTemporaryDir dir;
        // /bin/true itself exists; the missing working folder alone has to prevent the start.
        const auto inMissingFolder = Shell::run("/bin/true", {}, dir.path() + "/gone");
        QVERIFY(!inMissingFolder);
        QVERIFY(inMissingFolder.error().startError());
    }

    // With SIGCHLD ignored the kernel reaps every child and no wait succeeds:
    // whatever the program did, that is never success.
    void aFailedWaitIsAFailureThatNamesIt_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("failing program") << "/bin/false";
        QTest::newRow("succeeding program") << "/bin/true";
    }
    void aFailedWaitIsAFailureThatNamesIt()
    {
        QFETCH(QString, program);
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        QCOMPARE(::sigaction(SIGCHLD, &ignore, &previous), 0);
        const auto result = Shell::run(program, {});
        // The signal is put back before the checks, because a failing QVERIFY leaves the slot at
        // once and later tests would then run with SIGCHLD still ignored.
        Shell::resetChildSignal();
        QVERIFY(!result);
        QVERIFY(result.error().isFailure());
        // ECHILD means there was no child left to wait for. The exit status is lost, so /bin/true
        // must be reported as a failure just like /bin/false.
        QCOMPARE(result.error().failure()->waitError, ECHILD);
        QCOMPARE(result.error().description(),
                 "Couldn't wait for " + program + " to finish: " + QString::fromLocal8Bit(std::strerror(ECHILD)) + '.');
        // A normal run must succeed again, which shows that the reset worked.
        QVERIFY(Shell::run("/bin/true", {}));
    }

    void captureFileErrorNamesTheCaptureFolder()
    {
        // Nobody, root included, can make a file in /proc.
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", "/proc");
        const auto result = Shell::run("/bin/true", {});
        // The variable is restored before the checks, so that a failing one can't leave the later
        // tests with /proc as their capture folder.
        qputenv("XDG_RUNTIME_DIR", saved);
        QVERIFY(!result);
        QVERIFY(result.error().startError());
        QVERIFY2(result.error().description().startsWith("Couldn't make a file for the output of /bin/true in /proc: "),
                 qPrintable(result.error().description()));
    }

    // Children that run for long must not hold the global pool, which has one
    // thread per processor: other work queued there goes on meanwhile.
    void waitingChildrenLeaveTheGlobalPoolFree()
    {
        QTemporaryDir dir;
        const QString gate = dir.filePath("gate");
        QThreadPool *global = QThreadPool::globalInstance();
        const int threads = global->maxThreadCount();
        // With a single thread, one child waited for in the global pool would be enough to hold up
        // the work queued below, whatever the number of processors.
        global->setMaxThreadCount(1);

        int ended = 0;
        // The coroutine refers to gate and ended in this slot, so both must outlive it; the wait
        // for ended to reach 2 takes care of that.
        auto waitForGate = [&]() -> QCoro::Task<> {
            // (GCC 12 cannot keep an initializer list alive across co_await.)
            const QStringList arguments = QStringList() << "-c" << "while [ ! -e \"$0\" ]; do sleep 0.02; done" << gate;
            const Shell::Result result = co_await Shell::runAsync("/bin/sh", arguments);
            ended += result ? 1 : 0;
        };
        // A QCoro task starts when it is called, so both runs are requested before the other work
        // is queued.
        auto first = waitForGate();
        auto second = waitForGate();
        QFuture<int> other = QtConcurrent::run([] { return 42; });
        QTRY_VERIFY_WITH_TIMEOUT(other.isFinished(), 10000);
        QCOMPARE(other.result(), 42);
        // Still 0 after the other work is done: the children were waiting all the while, so the
        // pool was not merely free because they had ended.
        QCOMPARE(ended, 0);

        // Opening the gate lets both children end.
        QFile opened(gate);
        QVERIFY(opened.open(QIODevice::WriteOnly));
        opened.close();
        // The coroutines go on through the event loop, which this macro keeps running while it
        // waits.
        QTRY_COMPARE(ended, 2);
        global->setMaxThreadCount(threads);
    }

    // exec replaces the shell with sleep, so the request reaches the process that is actually
    // running and no separate sleep is left behind.
    void timeOutTerminatesOnce()
    {
        // Ended by the terminate request: status 15 and what it printed so far.
        // The time-out leaves the shell ample time to print, even on a loaded machine.
        const auto result = sh("echo started; exec sleep 30", 1500ms);
        QVERIFY(!result);
        // 15 is the number of SIGTERM. A program ended by a signal is reported as a failure with
        // the signal's number as its status.
        QCOMPARE(result.error().failure()->status, 15);
        QCOMPARE(result.error().failure()->output, QString("started"));
    }

    void programThatHandlesTheRequestDecides()
    {
        // It catches the request, keeps the call waiting until it ends, and exits 0.
        const auto result = sh("trap 'echo caught; exit 0' TERM; echo waiting; "
                               "while :; do sleep 0.05; done", 1500ms);
        // Passing the time limit is not a failure in itself; the exit status decides. The script
        // sleeps in short steps because a shell runs its trap only after the current command has
        // ended.
        QVERIFY(result);
        QCOMPARE(*result, QString("waiting\ncaught"));
    }

    void programEndingInTimeIsNeverSignalled()
    {
        // The trap would add "signalled" to the output if a request were sent. The script needs
        // about 0.1 seconds of its 10, so only "finished" may appear.
        const auto result = sh("trap 'echo signalled' TERM; sleep 0.1; echo finished", 10s);
        QVERIFY(result);
        QCOMPARE(*result, QString("finished"));
    }

    void childInheritsNoDescriptors()
    {
        const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
        // The descriptor must not be one of the three standard ones, which the child has anyway,
        // or the count below would prove nothing.
        QVERIFY(leaked > 2);
        // The child lists its own open descriptors. One passed on from the test would show up as
        // an extra number.
        const auto result = sh("ls /proc/self/fd | sort -n | tr '\\n' ' '");
        ::close(leaked);
        QVERIFY(result);
        // 0, 1, 2 and the descriptor ls itself opens for the listing.
        QVERIFY2(result->split(' ', Qt::SkipEmptyParts).size() <= 4, qPrintable(*result));
    }

    void gitRunsUsrBinGit()
    {
        if (!QFileInfo::exists(Shell::gitPath()))
            QSKIP("git is not installed");
        QTemporaryDir dir;
        // The new folder is expected to lie outside any repository, so git refuses. After "init"
        // the same question must be answered with "true", which also shows that the folder is
        // passed on.
        const auto result = Shell::git({"rev-parse", "--is-inside-work-tree"}, dir.path());
        QVERIFY(!result);
        QVERIFY(result.error().failure()->command.startsWith("/usr/bin/git rev-parse"));
        QVERIFY(Shell::git({"init", "-q"}, dir.path()));
        QCOMPARE(Shell::git({"rev-parse", "--is-inside-work-tree"}, dir.path()).value_or(""),
                 QString("true"));
    }

    void asyncFormResumesWithTheResult()
    {
        bool done = false;
        QString output;
        echoFromPool(done, output);
        // The coroutine writes to done and output in this slot, so the slot has to stay until it
        // has finished.
        QTRY_VERIFY(done);
        QCOMPARE(output, QString("from pool"));
    }

private:
    // The references must stay valid while the coroutine is suspended, so the caller waits for
    // done before it returns.
    static QCoro::Task<> echoFromPool(bool &done, QString &output)
    {
        // (GCC 12 cannot keep an initializer list alive across co_await.)
        const QStringList arguments = QStringList() << "from" << "pool";
        const Shell::Result result = co_await Shell::runAsync("/bin/echo", arguments);
        output = result.value_or(QString());
        // This is set last, so that output is already filled in when the caller sees it.
        done = true;
    }
};

QTEST_GUILESS_MAIN(ShellTest)
#include "tst_shell.moc"
