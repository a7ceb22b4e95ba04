// Floods a real PTY (cat of a 100 MB file of agent-like output) into a shown
// terminal and prints the wall time against cat to /dev/null, and the main
// thread's busy share while the terminal shows the flood.
//
//   bench_terminal_flood [megabytes]     (QT_QPA_PLATFORM=offscreen or a display)
#include "Streams.h"

#include "Platform/Terminal/Ghostty/GhosttyCore.h"
#include "Platform/Terminal/TerminalSession.h"
#include "Platform/Terminal/TerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace lindric;

namespace {
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 100;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flood.txt"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray plain = bench::plainText(4u << 20);
        const QByteArray colour = bench::sgr16(4u << 20);
        for (int written = 0; written < megabytes; written += 8) {
            f.write(plain);
            f.write(colour);
        }
    }
    const double fileMB = double(QFileInfo(path).size()) / (1 << 20);

    // cat to /dev/null: the floor.
    QElapsedTimer clock;
    clock.start();
    QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("cat '%1' > /dev/null").arg(path)});
    const double baseline = clock.elapsed() / 1000.0;

    TerminalSession session([](int c, int r) { return std::make_unique<GhosttyCore>(c, r); });
    TerminalView view(&session);
    view.resize(1000, 700);
    view.show();
    QEventLoop loop;
    QObject::connect(&session, &TerminalSession::programExited, &loop, &QEventLoop::quit);
    int frames = 0;
    QObject::connect(&session, &TerminalSession::frameReady, [&] { ++frames; });
    app.processEvents();

    const double cpuBefore = threadCpuSeconds();
    clock.restart();
    auto started = session.start(QStringLiteral("/bin/cat"), {path}, {QStringLiteral("LANG=C.UTF-8")}, dir.path());
    if (!started) {
        std::fprintf(stderr, "%s\n", qPrintable(started.error().description()));
        return 1;
    }
    loop.exec();
    const double wall = clock.elapsed() / 1000.0;
    const double cpu = threadCpuSeconds() - cpuBefore;

    std::printf("flood of %.0f MB into a shown %dx%d terminal\n", fileMB, session.size().columns, session.size().rows);
    std::printf("  terminal wall time    %8.2f s  (%.0f MB/s)\n", wall, fileMB / wall);
    std::printf("  cat > /dev/null       %8.2f s\n", baseline);
    std::printf("  ratio                 %8.1f x\n", wall / std::max(baseline, 1e-3));
    std::printf("  main thread busy      %8.1f %%  (%.2f s CPU, %d frames)\n", 100.0 * cpu / wall, cpu, frames);
    std::printf("  target: main thread under 10 %%\n");
    return 0;
}
