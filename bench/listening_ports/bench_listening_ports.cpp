// Listening ports of a process tree: /proc against ps plus lsof, on the same tree.
#include "ResultKit/Ports/ListeningPorts.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

std::vector<pid_t> children;

// Forks `count` children that each listen on a port of 127.0.0.1.
void startServers(int count)
{
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            listen(fd, 4);
            alarm(600);
            for (;;)
                pause();
        }
        children.push_back(pid);
    }
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput());
}

void procFs(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(lindric::ListeningPorts::listUnder(getpid()));
}

// What the listers cost: ps for the tree, then lsof restricted to the children.
void psAndLsof(benchmark::State& state)
{
    QStringList ids;
    for (pid_t pid : children)
        ids << QString::number(pid);
    for (auto _ : state) {
        benchmark::DoNotOptimize(run("/bin/ps", {"-Ao", "pid=,ppid="}));
        benchmark::DoNotOptimize(run("/usr/bin/lsof", {"-nP", "-a", "-iTCP", "-sTCP:LISTEN", "-p", ids.join(u','),
                                                       "-Fpn"}));
    }
}

} // namespace

BENCHMARK(procFs)->Unit(benchmark::kMicrosecond);
BENCHMARK(psAndLsof)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    startServers(4);
    usleep(200000); // let the children reach listen()
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (pid_t pid : children)
        kill(pid, SIGKILL);
    return 0;
}
