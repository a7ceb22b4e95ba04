#pragma once

// The run of a Google Benchmark program, after its application object is made.

#include <benchmark/benchmark.h>

namespace lindric::bench {

inline int runBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace lindric::bench
