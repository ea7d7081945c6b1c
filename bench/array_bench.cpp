// Array operations through the exported interface: lookups and overwrites
// of integer and string keys in a large table, filling a table from empty,
// and making small arrays.  Everything runs inside one busy section per
// batch, as the evaluator's operations do.
#include <benchmark/benchmark.h>

#include "benchmark_main.h"

#include <string>
#include <vector>

#include "collections/array.h"
#include "memory/busy.h"
#include "memory/collector.h"
#include "memory/heap.h"
#include "modules/startup.h"
#include "runtime/stack.h"

namespace {

using pelk::makeInteger;

// A rooted array of `count` integer keys 0 .. count-1.
PelkArray* integerTable(InterpreterThread* t, int32_t count) {
    PelkArray* array = pelkCreateArray();
    pelk::push(t, pelk::makeArray(array));
    for (int32_t i = 0; i < count; i++) pelkPutArray(array, makeInteger(i), makeInteger(i));
    return array;
}

void getIntegerKey(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    InterpreterThread* t = pelk::currentThread();
    const int32_t depth = pelk::stackDepth(t);
    pelk::enterBusy(t);
    PelkArray* array = integerTable(t, count);
    int64_t sum = 0;
    for (auto _ : state)
        for (int32_t i = 0; i < count; i++) sum += pelkGetArray(array, makeInteger(i)).payload.integer;
    benchmark::DoNotOptimize(sum);
    pelk::setStackDepth(t, depth);
    pelk::leaveBusy(t);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(getIntegerKey)->Arg(10)->Arg(1000)->Arg(1000000);

void overwriteIntegerKey(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    InterpreterThread* t = pelk::currentThread();
    const int32_t depth = pelk::stackDepth(t);
    pelk::enterBusy(t);
    PelkArray* array = integerTable(t, count);
    for (auto _ : state)
        for (int32_t i = 0; i < count; i++) pelkPutArray(array, makeInteger(i), makeInteger(-i));
    pelk::setStackDepth(t, depth);
    pelk::leaveBusy(t);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(overwriteIntegerKey)->Arg(1000)->Arg(1000000);

void getStringKey(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    InterpreterThread* t = pelk::currentThread();
    const int32_t depth = pelk::stackDepth(t);
    pelk::enterBusy(t);
    PelkArray* array = pelkCreateArray();
    pelk::push(t, pelk::makeArray(array));
    std::vector<Value> keys;
    for (int32_t i = 0; i < count; i++) {
        // Lookups use other string objects with the same texts.
        std::string text = "key" + std::to_string(i);
        pelkPutArray(array, pelk::makeString(pelk::allocateString(text.c_str())), makeInteger(i));
        keys.push_back(pelk::makeString(pelk::allocateString(text.c_str())));
        pelkPutArray(array, makeInteger(-1 - i), keys.back());  // keeps the key rooted
    }
    int64_t sum = 0;
    for (auto _ : state)
        for (const Value& key : keys) sum += pelkGetArray(array, key).payload.integer;
    benchmark::DoNotOptimize(sum);
    pelk::setStackDepth(t, depth);
    pelk::leaveBusy(t);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(getStringKey)->Arg(1000)->Arg(100000);

// Fills a new array with `count` integer keys; a collection between runs
// frees the arrays.
void fillFromEmpty(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    InterpreterThread* t = pelk::currentThread();
    const int32_t depth = pelk::stackDepth(t);
    for (auto _ : state) {
        pelk::enterBusy(t);
        benchmark::DoNotOptimize(integerTable(t, count));
        pelk::setStackDepth(t, depth);
        pelk::leaveBusy(t);
        state.PauseTiming();
        pelk::collect();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(fillFromEmpty)->Arg(3)->Arg(20)->Arg(1000)->Arg(1000000);

// Makes arrays of `count` entries that die at once, as temporaries do.
void smallTemporaries(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    InterpreterThread* t = pelk::currentThread();
    for (auto _ : state) {
        pelk::enterBusy(t);
        PelkArray* array = pelkCreateArray();
        for (int32_t i = 0; i < count; i++) pelkPutArray(array, makeInteger(i), makeInteger(i));
        benchmark::DoNotOptimize(pelkGetArray(array, makeInteger(0)));
        pelk::leaveBusy(t);  // collections run here now and then
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(smallTemporaries)->Arg(1)->Arg(3)->Arg(8);

}  // namespace

int main(int argc, char** argv) { return runBenchmarks(argc, argv); }
