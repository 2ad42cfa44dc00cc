#pragma once

// Lanes holding the bits of 64-bit signed integers, as the nearest doubles: the value of
// static_cast<double> in every lane, without the 64-bit conversion instructions that AVX-512F
// and AVX2 lack. The integer plus 2^63 splits into two 32-bit halves that convert exactly, and
// the one rounding is that of their sum.
//
// `Lanes` supplies what kernel_trig_lanes.hpp asks of it.

namespace vantu::satellites::toolkit::trig::lanes {
namespace {

template <class Lanes>
typename Lanes::Vector whole_number(typename Lanes::Vector bits) {
    using Vector = typename Lanes::Vector;
    constexpr double shifter = 0x1p52;  // a whole number below 2^32 added to it sits in the low bits
    const auto offset = Lanes::bits(bits) ^ 0x8000000000000000;
    const Vector high = Lanes::from_bits((offset >> 32) | 0x4330000000000000) - shifter;
    const Vector low = Lanes::from_bits((offset & 0xFFFFFFFF) | 0x4330000000000000) - shifter;
    return (high - 0x1p31) * 0x1p32 + low;
}

}  // namespace
}  // namespace vantu::satellites::toolkit::trig::lanes
