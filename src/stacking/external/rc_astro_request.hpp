#pragma once

// One tool run: what the caller asks for, and what a successful run wrote.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantu::stacking {

// A caller's parameter value: Bool, Int or Float, in that order.
using RcAstroValue = std::variant<bool, std::int64_t, double>;

struct RcAstroRequest {
    std::string tool;  // the program's first argument, passed through unchanged
    std::vector<std::pair<std::string, RcAstroValue>> parameters;  // the caller's order
    std::optional<std::string> device;
};

struct RcAstroRunOutput {
    std::filesystem::path primary;                // absolute; an existing regular file
    std::vector<std::filesystem::path> sidecars;  // existing regular files, none the primary
    std::optional<std::string> device;            // the device the tool reported last
    std::vector<std::string> warnings;
};

}  // namespace vantu::stacking
