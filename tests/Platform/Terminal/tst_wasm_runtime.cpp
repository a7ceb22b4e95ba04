// The runtime under the converted VT core: a fault in the core becomes a trap
// the terminal recovers from, while every other SIGSEGV still ends the
// process (or reaches the handler the application installed), and freed
// instances give their address space back. Each fault case runs in a forked
// child so that a crash is an outcome, not the end of the test run.

#include "Platform/Terminal/Ghostty/GhosttyCore.h"

extern "C" {
#include "wasm-rt-impl.h"
}

#include <QFile>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace lindric;

namespace {

// What a child came to: its exit code, or the signal that ended it (negated).
int inChild(const std::function<int()> &work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);  // a child that hangs fails the case instead of the run
        // The test framework's own crash handler would be the "earlier"
        // handler of every case: start each child without it.
        signal(SIGSEGV, SIG_DFL);
        _exit(work());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

constexpr int killedBySegv = -SIGSEGV;
constexpr int priorHandlerRan = 42;

void priorHandler(int, siginfo_t *, void *)
{
    _exit(priorHandlerRan);
}

void installPriorHandler()
{
    struct sigaction sa {};
    sa.sa_sigaction = priorHandler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
}

void nullWrite()
{
    static volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

bool shows(GhosttyCore &core, const QString &text)
{
    TerminalRow row;
    for (int i = 0; i < core.scrollbackLines() + core.rows(); ++i) {
        core.line(i, row);
        if (row.text().contains(text))
            return true;
    }
    return false;
}

// A trap in the core, then output: the terminal was reset once and shows it.
int trapsAndRecovers(GhosttyCore &core)
{
    core.trapForTesting();
    core.feed("after\r\n", 7);
    return core.resets() == 1 && shows(core, QStringLiteral("after")) ? 0 : 1;
}

long addressSpaceKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

class TestWasmRuntime : public QObject {
    Q_OBJECT
private slots:
    void faultsReachTheRightPlace_data()
    {
        QTest::addColumn<std::function<int()>>("work");
        QTest::addColumn<int>("outcome");

        QTest::newRow("a fault in the core is a trap the terminal recovers from")
            << std::function<int()>([] {
                   GhosttyCore core(80, 24);
                   return trapsAndRecovers(core);
               })
            << 0;
        QTest::newRow("a null write in host code still kills") << std::function<int()>([] {
            GhosttyCore core(80, 24);
            core.feed("x", 1);
            nullWrite();
            return 0;
        }) << killedBySegv;
        QTest::newRow("a host write into a reservation outside a call still kills")
            << std::function<int()>([] {
                   wasm_rt_init();
                   wasm_rt_memory_t memory{};
                   if (wasm_rt_impl_try() != 0)
                       return 2;
                   wasm_rt_allocate_memory(&memory, 1, 4);
                   volatile uint8_t *beyond = memory.data + memory.size + 100;
                   *beyond = 1;
                   return 0;
               })
            << killedBySegv;
        QTest::newRow("a fault outside any reservation inside a call still kills")
            << std::function<int()>([] {
                   wasm_rt_init();
                   wasm_rt_call_stack_depth = 1;  // as inside a call into the core
                   nullWrite();
                   return 0;
               })
            << killedBySegv;
        QTest::newRow("raise(SIGSEGV) inside a call still kills") << std::function<int()>([] {
            GhosttyCore core(80, 24);
            core.feed("x", 1);
            wasm_rt_call_stack_depth = 1;
            raise(SIGSEGV);
            return 0;
        }) << killedBySegv;
        QTest::newRow("a handler installed earlier still gets foreign faults")
            << std::function<int()>([] {
                   installPriorHandler();
                   GhosttyCore core(80, 24);
                   if (trapsAndRecovers(core) != 0)
                       return 1;
                   nullWrite();
                   return 0;
               })
            << priorHandlerRan;
        QTest::newRow("SIG_DFL set later is repaired by the next feed") << std::function<int()>([] {
            GhosttyCore core(80, 24);
            core.feed("x", 1);
            signal(SIGSEGV, SIG_DFL);
            core.feed("y", 1);
            return trapsAndRecovers(core);
        }) << 0;
        QTest::newRow("a handler installed later is put under ours and chained to")
            << std::function<int()>([] {
                   GhosttyCore core(80, 24);
                   core.feed("x", 1);
                   installPriorHandler();
                   core.feed("y", 1);
                   if (trapsAndRecovers(core) != 0)
                       return 1;
                   nullWrite();
                   return 0;
               })
            << priorHandlerRan;
    }
    void faultsReachTheRightPlace()
    {
        QFETCH(std::function<int()>, work);
        QFETCH(int, outcome);
        QCOMPARE(inChild(work), outcome);
    }

    void instancesGiveTheirAddressSpaceBack()
    {
        { GhosttyCore warm(20, 5); warm.feed("x", 1); }
        const long before = addressSpaceKiB();
        QVERIFY(before > 0);
        for (int i = 0; i < 2000; ++i) {
            GhosttyCore core(20, 5);
            QVERIFY(core.feed("x", 1));
        }
        const long grown = addressSpaceKiB() - before;
        // Each instance reserves 8 GiB: even one lost reservation would show.
        QVERIFY2(grown < 256 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
    }
};

QTEST_GUILESS_MAIN(TestWasmRuntime)
#include "tst_wasm_runtime.moc"
