// Loading a 1-million-triangle STL: the read itself (off the main thread), and
// what making the viewer costs the main thread.
#include "ResultKit/View/ModelScene.h"
#include "ResultKit/View/ModelViewer.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Set by main() before the benchmarks run, since both of them read the model from this path.
QString stl;

// A binary STL of a finely divided sphere: 2·rings·segments triangles.
bool writeSphere(const QString& path, int rings, int segments)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray header(80, ' ');
    file.write(header);
    // With main()'s 500 rings and 1,000 segments this is 2 · 500 · 1000 = 1,000,000, exactly the
    // least that loadScene() accepts.
    const quint32 count = quint32(2 * rings * segments);
    file.write(reinterpret_cast<const char*>(&count), 4);
    auto point = [&](int r, int s) {
        const double theta = M_PI * r / rings, phi = 2 * M_PI * s / segments;
        return std::array<float, 3>{float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                                    float(std::cos(theta))};
    };
    // One 50-byte facet, reused for all: the normal at 0, corners at 12, 24 and 36, two attribute
    // bytes at 48. Normal and attribute stay zero.
    QByteArray facet(50, 0);
    auto put = [&](int at, const std::array<float, 3>& p) { std::memcpy(facet.data() + at, p.data(), 12); };
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // Each grid cell is split along its a–c diagonal. In the first ring a and d both sit
            // on the pole, so the second triangle has no area, but it is written anyway to match
            // the count in the header.
            const auto a = point(r, s), b = point(r + 1, s), c = point(r + 1, s + 1), d = point(r, s + 1);
            put(12, a), put(24, b), put(36, c);
            file.write(facet);
            put(12, a), put(24, c), put(36, d);
            file.write(facet);
        }
    return true;
}

void loadScene(benchmark::State& state)
{
    for (auto _ : state) {
        const auto scene = lindric::ModelScene::load(stl, lindric::ModelScene::Style::turntable);
        if (scene.triangles < 1000000)
            state.SkipWithError("not loaded");
    }
}

// The main thread's share: making the viewer hands the read to the pool.
void makeViewer(benchmark::State& state)
{
    for (auto _ : state) {
        lindric::ModelViewer viewer(stl, lindric::ModelScene::Style::turntable);
        benchmark::DoNotOptimize(viewer.isLoaded());
        state.PauseTiming();
        QEventLoop loop;
        QObject::connect(&viewer, &lindric::ModelViewer::loaded, &loop, &QEventLoop::quit);
        // A load that finished before the connection was made would never quit the loop, hence the
        // check first.
        if (!viewer.isLoaded())
            loop.exec();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(loadScene)->Unit(benchmark::kMillisecond)->Iterations(3);
// Iterations are fixed because each one also waits out a whole load with the timer paused.
BENCHMARK(makeViewer)->Unit(benchmark::kMicrosecond)->Iterations(3);

int main(int argc, char** argv)
{
    // Must precede QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    stl = dir.path() + "/sphere.stl";
    if (!writeSphere(stl, 500, 1000))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
