// libFuzzer entry: the lexer and parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pelk::fuzz::runInput(data, size, pelk::fuzz::Stage::kParse);
    return 0;
}
