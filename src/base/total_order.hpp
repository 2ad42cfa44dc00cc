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

// The value whose key `key` is.
inline float from_total_order_key(std::uint32_t key) {
    return std::bit_cast<float>((key & 0x80000000u) ? (key & 0x7fffffffu) : ~key);
}

inline double from_total_order_key(std::uint64_t key) {
    return std::bit_cast<double>((key & 0x8000000000000000ull) ? (key & 0x7fffffffffffffffull) : ~key);
}

// a before b in IEEE total order.
template <class Float>
bool total_order_less(Float a, Float b) {
    return total_order_key(a) < total_order_key(b);
}

}  // namespace vantu::base
