#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vantu::base {

// The double truncated toward zero into `Integer`, saturating at both ends of its range;
// not-a-number gives 0.
template <class Integer>
Integer saturating_cast(double value) {
    if (std::isnan(value)) return 0;
    constexpr double low = static_cast<double>(std::numeric_limits<Integer>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<Integer>::max());
    if (value <= low) return std::numeric_limits<Integer>::min();
    if (value >= high) return std::numeric_limits<Integer>::max();
    return static_cast<Integer>(value);
}

// a + b, saturating at both ends of the 64-bit range.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// a + b, saturating at the top of the unsigned 64-bit range.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return std::numeric_limits<std::uint64_t>::max();
}

}  // namespace vantu::base
