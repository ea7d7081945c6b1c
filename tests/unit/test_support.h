// Small helpers shared by the unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "memory/collector.h"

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
