// Test entry: starts the runtime on the main thread before any test runs, as
// the interpreter's own entry does.
#include <gtest/gtest.h>

#include "modules/startup.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    pelk::startRuntime();
    return RUN_ALL_TESTS();
}
