#pragma once

// IEEE 754 totalOrder keys: -NaN < -inf < ... < -0 < +0 < ... < inf < NaN, by sign-magnitude
// bit patterns mapped onto unsigned integers.

#include <bit>
#include <cstdint>

namespace vantu::base {

inline std::uint32_t total_order_key(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

inline std::uint64_t total_order_key(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
}

// a before b in IEEE total order.
template <class Float>
bool total_order_less(Float a, Float b) {
    return total_order_key(a) < total_order_key(b);
}

}  // namespace vantu::base
