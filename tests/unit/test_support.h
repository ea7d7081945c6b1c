// Small helpers shared by the unit tests.
#pragma once

#include <string>
#include <string_view>

namespace pelk::testing_support {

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
