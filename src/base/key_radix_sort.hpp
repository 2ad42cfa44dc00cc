#pragma once

// Ascending sort of 32-bit keys (such as the total-order keys of floats) by their digits, in
// linear time. Equal keys are equal values, so the result is the comparison sort's.

#include <cstdint>
#include <span>

namespace vantu::base {

void radix_sort_keys(std::span<std::uint32_t> keys);

}  // namespace vantu::base
