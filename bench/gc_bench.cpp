// Allocation and collection while the live heap grows: every object made
// stays reachable from one rooted array until the run ends, so each
// collection marks everything allocated so far.  With the threshold
// following the surviving bytes, the cost per object stays flat as the heap
// grows tenfold; with a fixed threshold it would grow with the heap.
#include <benchmark/benchmark.h>

#include "benchmark_main.h"

#include "collections/array.h"
#include "memory/busy.h"
#include "memory/collector.h"
#include "modules/startup.h"
#include "runtime/stack.h"

namespace {

void growingLiveHeap(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    InterpreterThread* t = pelk::currentThread();
    pelk::CollectorState& collector = pelk::collectorState();
    const int32_t depth = pelk::stackDepth(t);
    pelk::collect();
    const std::uint64_t collectionsBefore = collector.collections;
    const std::uint64_t markedBefore = collector.objectsMarked;
    std::uint64_t cleanupCollections = 0;
    std::uint64_t cleanupMarked = 0;

    for (auto _ : state) {
        pelk::enterBusy(t);
        PelkArray* live = pelkCreateArray();
        pelk::push(t, pelk::makeArray(live));
        pelk::leaveBusy(t);
        // One busy section per object, as the evaluator makes them.
        for (int32_t i = 0; i < count; i++) {
            pelk::enterBusy(t);
            char* text = pelk::allocateString("item");
            pelkPutArray(live, pelk::makeInteger(i), pelk::makeString(text));
            pelk::leaveBusy(t);
        }
        benchmark::DoNotOptimize(live->count);

        state.PauseTiming();
        pelk::setStackDepth(t, depth);
        std::uint64_t marked = collector.objectsMarked;
        pelk::collect();  // frees the run's heap before the next one
        cleanupCollections++;
        cleanupMarked += collector.objectsMarked - marked;
        state.ResumeTiming();
    }

    const auto iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["collections"] =
        static_cast<double>(collector.collections - collectionsBefore - cleanupCollections) /
        iterations;
    state.counters["marked/object"] =
        static_cast<double>(collector.objectsMarked - markedBefore - cleanupMarked) /
        (iterations * count);
}

BENCHMARK(growingLiveHeap)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
