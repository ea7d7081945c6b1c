// libFuzzer entry: loading and resolving arbitrary modules, without running them.
#include <cstddef>
#include <cstdint>

#include "fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pelk::fuzz::runInput(data, size, pelk::fuzz::Stage::kResolve);
    return 0;
}
