#pragma once

#include <cmath>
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

}  // namespace vantu::base
