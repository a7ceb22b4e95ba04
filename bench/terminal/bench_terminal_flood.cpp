// Floods real PTYs (cat of a file of plain and 16-colour agent-like output)
// into shown terminals and prints their throughput against the PTY floor
// measured in the same run (the same cats through PTYs that nobody parses),
// and the main thread's busy share while the terminals show the flood.
//
//   bench_terminal_flood [megabytes]    one terminal, at 120x40 and at 98x36
//   bench_terminal_flood8 [megabytes]   eight terminals at once in one window, 98x36 each
//
// Run with QT_QPA_PLATFORM=offscreen or on a display.
#include "Streams.h"

#include "Platform/Terminal/Ghostty/GhosttyCore.h"
#include "Platform/Terminal/PtyProcess.h"
#include "Platform/Terminal/TerminalSession.h"
#include "Platform/Terminal/TerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

#ifndef FLOOD_TERMINALS
#define FLOOD_TERMINALS 1
#endif

using namespace lindric;

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QString makeFlood(const QTemporaryDir &dir, int megabytes)
{
    const QString path = dir.filePath(QStringLiteral("flood.txt"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    const QByteArray plain = bench::plainText(4u << 20);
    const QByteArray colour = bench::sgr16(4u << 20);
    for (int written = 0; written < megabytes; written += 8) {
        f.write(plain);
        f.write(colour);
    }
    return path;
}

// `count` cats of the file through PTYs at once, read by one thread that
// parses nothing: the most any terminal could show. Seconds until all ended.
double ptyFloor(const QString &path, int count, PtySize size)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<PtyProcess>> cats;
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < count; ++i) {
        auto cat = std::make_unique<PtyProcess>();
        if (!cat->start(QStringLiteral("/bin/cat"), {path}, {QStringLiteral("LANG=C.UTF-8")}, QDir::tempPath(), size))
            return -1;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = cat.get();
        epoll_ctl(epoll, EPOLL_CTL_ADD, cat->masterFd(), &ev);
        cats.push_back(std::move(cat));
    }
    static char buffer[1 << 16];
    int open = count;
    epoll_event events[16];
    while (open > 0) {
        const int n = epoll_wait(epoll, events, 16, 1000);
        for (int i = 0; i < n; ++i) {
            auto *cat = static_cast<PtyProcess *>(events[i].data.ptr);
            for (;;) {
                const ssize_t got = ::read(cat->masterFd(), buffer, sizeof buffer);
                if (got > 0)
                    continue;
                if (got < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                epoll_ctl(epoll, EPOLL_CTL_DEL, cat->masterFd(), nullptr);
                cat->closeMaster();
                --open;
                break;
            }
        }
    }
    for (auto &cat : cats)
        while (!cat->reap())
            usleep(1000);
    close(epoll);
    return clock.elapsed() / 1000.0;
}

struct FloodResult {
    double seconds = 0;
    double mainCpu = 0;
    int frames = 0;
    PtySize grid;
};

// Shown terminals of the given grid in one window, each catting the file.
FloodResult floodTerminals(QApplication &app, const QString &path, int count, int columns, int rows)
{
    QWidget window;
    auto *layout = new QGridLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    std::vector<std::unique_ptr<TerminalSession>> sessions;
    std::vector<TerminalView *> views;
    for (int i = 0; i < count; ++i) {
        sessions.push_back(std::make_unique<TerminalSession>([](int c, int r) { return std::make_unique<GhosttyCore>(c, r); }));
        auto *view = new TerminalView(sessions.back().get());
        view->setFixedSize(columns * view->cellSize().width() + 40, rows * view->cellSize().height() + 40);
        layout->addWidget(view, i / 4, i % 4);
        views.push_back(view);
    }
    window.show();
    app.processEvents();
    // Settle each view on the exact grid (padding and rounding vary with the look).
    for (int round = 0; round < 6; ++round) {
        for (size_t i = 0; i < views.size(); ++i) {
            const PtySize now = sessions[i]->size();
            const QSize cell = views[i]->cellSize();
            views[i]->setFixedSize(views[i]->width() + (columns - now.columns) * cell.width(),
                                   views[i]->height() + (rows - now.rows) * cell.height());
        }
        app.processEvents();
    }

    FloodResult result;
    result.grid = sessions.front()->size();
    int ended = 0;
    QEventLoop loop;
    for (auto &session : sessions) {
        QObject::connect(session.get(), &TerminalSession::programExited, &loop, [&] {
            if (++ended == count)
                loop.quit();
        });
        QObject::connect(session.get(), &TerminalSession::frameReady, [&] { ++result.frames; });
    }
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    for (auto &session : sessions) {
        auto started = session->start(QStringLiteral("/bin/cat"), {path}, {QStringLiteral("LANG=C.UTF-8")}, QDir::tempPath());
        if (!started) {
            std::fprintf(stderr, "%s\n", qPrintable(started.error().description()));
            return {};
        }
    }
    loop.exec();
    result.seconds = clock.elapsed() / 1000.0;
    result.mainCpu = threadCpuSeconds() - cpuBefore;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = FLOOD_TERMINALS;
    const int megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : (count > 1 ? 48 : 100);

    QTemporaryDir dir;
    const QString path = makeFlood(dir, megabytes);
    if (path.isEmpty())
        return 1;
    const double fileMiB = double(QFileInfo(path).size()) / (1 << 20);

    struct Grid { int columns, rows; };
    const std::vector<Grid> grids = count > 1 ? std::vector<Grid>{{98, 36}} : std::vector<Grid>{{120, 40}, {98, 36}};
    for (const Grid &grid : grids) {
        const PtySize size{grid.columns, grid.rows};
        // The floor before and after the terminals; the faster of the two counts.
        const double floorBefore = ptyFloor(path, count, size);
        const FloodResult r = floodTerminals(app, path, count, grid.columns, grid.rows);
        const double floorAfter = ptyFloor(path, count, size);
        const double floor = std::min(floorBefore, floorAfter);
        const double total = fileMiB * count;
        std::printf("%d terminal%s at %dx%d, %.0f MiB each (%.0f MiB in all)\n", count, count > 1 ? "s" : "",
                    r.grid.columns, r.grid.rows, fileMiB, total);
        std::printf("  terminals             %8.2f s  %8.1f MiB/s\n", r.seconds, total / r.seconds);
        std::printf("  PTY floor (cat, nobody parsing) %6.2f s  %8.1f MiB/s  (runs: %.2f s, %.2f s)\n", floor,
                    total / floor, floorBefore, floorAfter);
        std::printf("  share of the floor    %8.0f %%\n", 100.0 * floor / r.seconds);
        std::printf("  main thread busy      %8.1f %%  (%.2f s CPU, %d frames)\n", 100.0 * r.mainCpu / r.seconds,
                    r.mainCpu, r.frames);
    }
    return 0;
}
