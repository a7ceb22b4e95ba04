// The cost of one frame of a travelling light, and the frames drawn while no tile works.
#include "LindricDesign/Components/FrameClock.h"
#include "LindricDesign/Components/TileEdge.h"
#include "LindricDesign/Tokens/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace lindric;

namespace {

double g_time = 10;

// One frame: what the frame clock invalidates (the strips the light left and
// entered) painted into an image of the overlay at the given pixel ratio.
void lightFrame(benchmark::State &state)
{
    const double dpr = double(state.range(0));
    const bool dark = state.range(1) != 0;
    Theme::shared().setOverride(Look{dark, {}, false});
    FrameClock::shared().setTimeSource([] { return g_time; });
    QWidget window;
    window.resize(400, 320);
    auto *tile = new QWidget(&window);
    tile->setGeometry(30, 30, 320, 240);
    auto *edge = new TileEdge(Status::working, false, 0.2, &window);
    edge->setTile(tile);
    window.show();

    QImage image((QSizeF(edge->size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter warm(&image);
        edge->paint(warm, QRegion(edge->rect())); // builds the masks once
    }
    const double frame = 1.0 / 60;
    for (auto _ : state) {
        const QRegion dirty = edge->lightRegion(edge->lightFraction(g_time)) +
                              edge->lightRegion(edge->lightFraction(g_time + frame));
        g_time += frame;
        QPainter p(&image);
        edge->paint(p, dirty);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(dark ? "with halo (dark)" : "without halo (light)");
    FrameClock::shared().setTimeSource({});
    Theme::shared().setOverride(std::nullopt);
}
BENCHMARK(lightFrame)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

// With tiles on screen but none working, the clock does not run: no frames at all.
void idleFrames(benchmark::State &state)
{
    QWidget window;
    window.resize(1000, 600);
    for (int i = 0; i < 6; ++i) {
        auto *tile = new QWidget(&window);
        tile->setGeometry(20 + (i % 3) * 330, 20 + (i / 3) * 260, 320, 240);
        auto *edge = new TileEdge(i % 2 ? Status::idle : Status::done, i == 0, i / 6.0, &window);
        edge->setTile(tile);
    }
    window.show();
    qint64 frames = 0;
    for (auto _ : state) {
        const qint64 before = FrameClock::shared().frameCount();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        frames += FrameClock::shared().frameCount() - before;
    }
    state.counters["frames"] = double(frames);
    state.counters["clockRunning"] = FrameClock::shared().isRunning() ? 1 : 0;
}
BENCHMARK(idleFrames)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
