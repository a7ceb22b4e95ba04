// Throughput of typical agent output through the terminal cores at 120 x 40:
// the libghostty VT core (as the emulation thread feeds it) and libvterm with
// its screen layer and a scrollback store. Prints MB/s per stream and core,
// the ratio, and the memory of one libghostty terminal after 200 MB of the
// style-diverse stream.
#include "Streams.h"

#include "Platform/Terminal/Ghostty/GhosttyCore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#ifdef LINDRIC_BENCH_VTERM
#include <vterm.h>
#endif

namespace {

// The two cores take the size in opposite order: GhosttyCore wants columns first, vterm_new rows
// first.
constexpr int columns = 120;
constexpr int rows = 40;
using bench::feedChunks;
using bench::stream;
using bench::streamName;

void BM_Ghostty(benchmark::State &state)
{
    // Fetched before the timed loop, so generating the stream is not measured.
    const QByteArray &data = stream(int(state.range(0)));
    // One core serves all iterations, so later ones run against a terminal that already holds
    // earlier output.
    lindric::GhosttyCore core(columns, rows);
    for (auto _ : state)
        feedChunks(data, [&](const char *p, size_t n) { benchmark::DoNotOptimize(core.feed(p, n)); });
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.SetLabel(streamName(int(state.range(0))));
    state.counters["memory_MB"] = double(core.memoryUsage()) / (1 << 20);
    state.counters["renewals"] = core.renewals();
}
// Arguments 0 to 3 select the four streams, and each runs for at least two seconds.
BENCHMARK(BM_Ghostty)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef LINDRIC_BENCH_VTERM
// libvterm is handed the addresses of this object and of its callbacks member, so a copy or move
// would leave it pointing at the old one.
struct VtermTerminal {
    VTerm *vt;
    VTermScreen *screen;
    std::deque<std::vector<VTermScreenCell>> history;
    VTermScreenCallbacks callbacks{};

    VtermTerminal()
    {
        vt = vterm_new(rows, columns);
        vterm_set_utf8(vt, 1);
        // Replies the terminal would send back to the program are dropped, as nobody reads them
        // here.
        vterm_output_set_callback(vt, [](const char *, size_t, void *) {}, nullptr);
        screen = vterm_obtain_screen(vt);
        callbacks.sb_pushline = [](int cols, const VTermScreenCell *cells, void *user) {
            auto *self = static_cast<VtermTerminal *>(user);
            // The cells belong to libvterm and are lent for the call, so the line is copied.
            // Beyond 10000 lines the oldest is dropped, which bounds the memory.
            self->history.emplace_back(cells, cells + cols);
            if (self->history.size() > 10000)
                self->history.pop_front();
            return 1;
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_enable_altscreen(screen, 1);
        // A hard reset puts the screen into a defined state before the first input arrives.
        vterm_screen_reset(screen, 1);
    }
    ~VtermTerminal() { vterm_free(vt); }
};

void BM_Vterm(benchmark::State &state)
{
    const QByteArray &data = stream(int(state.range(0)));
    VtermTerminal t;
    for (auto _ : state) {
        feedChunks(data, [&](const char *p, size_t n) { vterm_input_write(t.vt, p, n); });
        // Inside the timed loop so that pending damage is handled as part of the work being
        // measured.
        vterm_screen_flush_damage(t.screen);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
    state.SetLabel(streamName(int(state.range(0))));
}
BENCHMARK(BM_Vterm)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

// One terminal's memory after 200 MB of the style-diverse stream.
void BM_GhosttyMemoryAfterStyleDiverse(benchmark::State &state)
{
    const QByteArray &data = stream(3);
    size_t peak = 0;
    size_t final = 0;
    int renewals = 0;
    for (auto _ : state) {
        lindric::GhosttyCore core(columns, rows);
        // The stream is at least 8 MB, so 25 passes reach the 200 MB.
        for (size_t fed = 0; fed < (200u << 20); fed += size_t(data.size())) {
            feedChunks(data, [&](const char *p, size_t n) {
                core.feed(p, n);
                // Sampled after each piece of up to 64 KB, so a peak that comes and goes within
                // one feed is not seen.
                peak = std::max(peak, core.memoryUsage());
            });
        }
        // Read here because the core is destroyed at the end of the iteration.
        final = core.memoryUsage();
        renewals = core.renewals();
    }
    state.counters["final_MB"] = double(final) / (1 << 20);
    state.counters["peak_MB"] = double(peak) / (1 << 20);
    state.counters["renewals"] = renewals;
}
BENCHMARK(BM_GhosttyMemoryAfterStyleDiverse)->Iterations(1)->Unit(benchmark::kSecond);

// Collects bytes per second to print the ghostty / libvterm ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::map<std::string, double>> rates;  // stream -> core -> MB/s
    // Prints the usual console lines first, then keeps the rates, because the ratio needs results
    // from two separate benchmarks.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.benchmark_name();
            // Present only where a benchmark reported its bytes, so the memory benchmark is
            // skipped here.
            const auto bps = run.counters.find("bytes_per_second");
            if (bps == run.counters.end())
                continue;
            // The slash matters: it ends the name before the argument, so the prefix does not
            // match BM_GhosttyMemoryAfterStyleDiverse.
            const std::string core = name.rfind("BM_Ghostty/", 0) == 0 ? "ghostty" : name.rfind("BM_Vterm/", 0) == 0 ? "vterm" : "";
            if (!core.empty())
                rates[run.report_label][core] = double(bps->second) / (1 << 20);
        }
    }
    // Rows come out in alphabetical order of the stream label, the map's key. A core with no
    // result counts as 0, as libvterm does when it is not built in, and the ratio then prints 0.00
    // instead of dividing by zero. Rates of 300 and 100 print 3.00.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-14s %14s %14s %8s\n", "stream", "ghostty MB/s", "libvterm MB/s", "ratio");
        for (const auto &[stream, byCore] : rates) {
            const double g = byCore.count("ghostty") ? byCore.at("ghostty") : 0;
            const double v = byCore.count("vterm") ? byCore.at("vterm") : 0;
            std::printf("%-14s %14.1f %14.1f %8.2f\n", stream.c_str(), g, v, v > 0 ? g / v : 0.0);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Takes the library's own flags out of the arguments, so filters and similar options work from
    // the command line.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
