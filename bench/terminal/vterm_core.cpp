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
constexpr size_t streamBytes = 8u << 20;
constexpr qsizetype readSize = 65536;

const QByteArray &vtStream(int which)
{
    static std::map<int, QByteArray> streams;
    auto it = streams.find(which);
    if (it != streams.end())
        return it->second;
    QByteArray s;
    switch (which) {
    case 0: s = bench::plainText(streamBytes); break;
    case 1: s = bench::sgr16(streamBytes); break;
    case 2: s = bench::tuiRedraw(streamBytes); break;
    default: s = bench::styleDiverse(streamBytes); break;
    }
    return streams.emplace(which, std::move(s)).first->second;
}

void BM_VTermCore(benchmark::State &state)
{
    static const char *const names[] = {"plain", "sgr16", "tui", "style-diverse"};
    const QByteArray &data = vtStream(int(state.range(0)));
    lindric::VTermEmulator core(columns, rows);
    lindric::TerminalSnapshot frame;
    for (auto _ : state) {
        for (qsizetype at = 0; at < data.size(); at += readSize) {
            const qsizetype n = std::min(readSize, data.size() - at);
            benchmark::DoNotOptimize(core.feed(data.constData() + at, size_t(n)));
            core.takeResponses();
            core.snapshot(frame, 0, false);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.SetLabel(names[state.range(0)]);
    state.counters["memory_MB"] = double(core.memoryUsage()) / (1 << 20);
}
BENCHMARK(BM_VTermCore)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
