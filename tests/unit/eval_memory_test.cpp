// Script code runs outside busy sections, so collections keep up with the
// garbage made while arguments and array elements are evaluated.
#include <gtest/gtest.h>

#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "memory/collector.h"
#include "modules/module_manager.h"

namespace {

#ifdef PELK_GC_STRESS
constexpr int kIterations = 5000;
#else
constexpr int kIterations = 1000000;
#endif

// Far below what the scripts allocate: a collection every 64 KiB keeps the
// heap to a few thousand small objects.
constexpr std::uint64_t kBoundedHeap = 20000;

// Writes `source` as module `name` in a fresh directory and runs it; returns
// the most objects any collection found in the heap meanwhile.
std::uint64_t largestHeapWhileRunning(const std::string& name, const std::string& source) {
    char pattern[] = "/tmp/pelk-eval-XXXXXX";
    const char* directory = mkdtemp(pattern);
    EXPECT_NE(directory, nullptr);
    std::ofstream(std::string(directory) + "/" + name + ".pelk") << source;
    pelk::ModuleManager& manager = pelk::moduleManager();
    pelk::addSearchDirectory(manager, strdup(directory));
    pelk::testing_support::SmallThreshold small;
    pelk::collectorState().largestHeap = 0;
    EXPECT_NE(pelk::loadModuleByName(manager, name.c_str()), nullptr);
    return pelk::collectorState().largestHeap;
}

TEST(ScriptGarbage, ArgumentsThatAllocateDoNotPileUp) {
    std::uint64_t largest = largestHeapWhileRunning(
        "allocating_arguments",
        "function g() { a = [1, 2]; return 0; }\n"
        "function f(x) { return x; }\n"
        "for (i = 0; i < " + std::to_string(kIterations) + "; i++) f(g());\n");
    EXPECT_LT(largest, kBoundedHeap);
    EXPECT_LT(pelk::heapObjectCount(), kBoundedHeap);
}

TEST(ScriptGarbage, LongEvaluationsOfArgumentsAndElementsAreCollectedWhileTheyRun) {
    std::string n = std::to_string(kIterations / 10);
    std::uint64_t largest = largestHeapWhileRunning(
        "long_argument",
        "function build(n) { for (j = 0; j < n; j++) b = [j, [j]]; return n; }\n"
        "function f(x, y) { return x; }\n"
        "f(build(" + n + "), [build(" + n + ")]);\n");
    EXPECT_LT(largest, kBoundedHeap);
}

}  // namespace
