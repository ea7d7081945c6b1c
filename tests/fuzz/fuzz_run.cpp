// libFuzzer entry: running arbitrary programs under the step and byte budget.
#include <cstddef>
#include <cstdint>

#include "fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pelk::fuzz::runInput(data, size, pelk::fuzz::Stage::kRun);
    return 0;
}
