#pragma once

// Float to integer conversions that clamp instead of overflowing.

#include <cstdint>
#include <limits>

namespace vantu::base {

// Truncation toward zero into u32, saturating at both ends; not-a-number gives 0.
inline std::uint32_t saturating_u32(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

}  // namespace vantu::base
