// Small helpers shared by the unit tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "memory/collector.h"
#include "native/pelk.h"
#include "runtime/thread.h"

namespace pelk::testing_support {

// The minimum threshold the collector tests measure pacing and trigger
// edges at: small, so that they need few objects.
inline constexpr std::uint64_t kSmallThreshold = 65536;

// Lowers the collector's minimum threshold to kSmallThreshold while it lives
// (a collection on each side brings the threshold itself along).
class SmallThreshold {
public:
    SmallThreshold() : saved_(collectorState().minimumThreshold) {
        collectorState().minimumThreshold = kSmallThreshold;
        collect();
    }
    ~SmallThreshold() {
        collectorState().minimumThreshold = saved_;
        collect();
    }
    SmallThreshold(const SmallThreshold&) = delete;
    SmallThreshold& operator=(const SmallThreshold&) = delete;

private:
    std::uint64_t saved_;
};

// The word a counted object holds until its finaliser runs.
inline constexpr std::uint64_t kAliveMark = 0x5ca1ab1e0ddba11ull;

// An extension object holding kAliveMark, finalised by `finalise`; the
// caller is busy.
inline Value markedObject(PelkFinaliser finalise) {
    auto* word = static_cast<std::uint64_t*>(pelkAllocateObject(sizeof(std::uint64_t), finalise));
    *word = kAliveMark;
    return makePointer(PELK_USER_TYPE, word);
}

// Whether a marked object's word is still kAliveMark (not finalised).
inline bool isIntact(const Value& counted) {
    return *static_cast<std::uint64_t*>(counted.payload.pointer) == kAliveMark;
}

// A function record with frames of `slots` slots; the caller is busy.
inline FunctionRecord* newFunctionRecord(int32_t slots) {
    auto* function = static_cast<FunctionRecord*>(pelkAllocateObject(sizeof(FunctionRecord), functionFinaliser));
    std::memset(function, 0, sizeof *function);
    function->frameSize = slots;
    function->name = "f";
    return function;
}

// A regular expression (as death tests take them) that matches exactly `text`.
inline std::string exactly(const std::string& text) {
    std::string pattern = "^";
    for (char c : text) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

}  // namespace pelk::testing_support
