// The entry point of a benchmark program: starts the runtime (the benchmarks
// run on its main thread), then Google Benchmark with the command line.
#pragma once

#include <benchmark/benchmark.h>

#include "modules/startup.h"

inline int runBenchmarks(int argc, char** argv) {
    pelk::startRuntime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
