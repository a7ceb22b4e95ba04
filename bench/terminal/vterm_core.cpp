// The VT engine's own core (libvterm with its scrollback store, link keys and
// mode tracking, as the emulation thread drives it) on the same streams and
// size as the other cores: each read is fed, then a snapshot is taken as the
// session does when the view asks for a frame.
#include "Streams.h"

#include "Platform/Terminal/VTerm/VTermEmulator.h"

#include <benchmark/benchmark.h>

#include <map>

namespace {

constexpr int columns = 120;
constexpr int rows = 40;
void BM_VTermCore(benchmark::State &state)
{
    const QByteArray &data = bench::stream(int(state.range(0)));
    lindric::VTermEmulator core(columns, rows);
    lindric::TerminalSnapshot frame;
    for (auto _ : state) {
        bench::feedChunks(data, [&](const char *bytes, size_t n) {
            benchmark::DoNotOptimize(core.feed(bytes, n));
            core.takeResponses();
            core.snapshot(frame, 0, false);
        });
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.SetLabel(bench::streamName(int(state.range(0))));
    state.counters["memory_MB"] = double(core.memoryUsage()) / (1 << 20);
}
BENCHMARK(BM_VTermCore)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
