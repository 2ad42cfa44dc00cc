#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantu::stars {

// The rows (or columns) [first, end) of a frame `size` pixels high (or wide) whose centres lie
// within `reach` of `centre`; empty when none does.
struct PixelSpan {
    std::size_t first = 0, end = 0;
};

inline PixelSpan pixels_within(double centre, double reach, std::size_t size) {
    const double first = std::max(std::ceil(centre - reach), 0.0);
    const double end = std::min(std::floor(centre + reach) + 1.0, double(size));
    return first < end ? PixelSpan{std::size_t(first), std::size_t(end)} : PixelSpan{};
}

}  // namespace vantu::stars
