// The asinh kernel, written once. Included inside a target's namespace after it defines
// `vector_bytes`, `kernel_target`, the register type `Floats` and its `square_root`.
//
// The argument of the logarithm is formed in single precision with the C library's operations
// in its order, so it carries the same roundings; only the logarithm itself is taken in double
// precision and rounded once. No fused operations, so every build rounds alike.

#pragma GCC diagnostic ignored "-Wpsabi"  // double registers of twice the width stay inside this file

namespace {

#include "platform/processor/unaligned_vectors.inl"

using Words = std::uint32_t __attribute__((vector_size(vector_bytes)));
using Doubles = double __attribute__((vector_size(2 * vector_bytes)));
using Quads = std::uint64_t __attribute__((vector_size(2 * vector_bytes)));

constexpr std::size_t lanes = vector_bytes / sizeof(float);

// ln 2 split so that k * ln2_high is exact for every exponent k of a float.
constexpr double ln2_high = std::bit_cast<double>(std::bit_cast<std::uint64_t>(0x1.62e42fefa39efp-1) & ~0xfffull);
constexpr double ln2_low = 0x1.62e42fefa39efp-1 - ln2_high;
// ln 2 in single precision, as the C library adds it for large arguments.
constexpr float ln2_f32 = 0x1.62e43p-1f;

// log(u) for 1 <= u < 2^129, relative error near 2^-52: u = 2^k m with m in [sqrt(1/2),
// sqrt(2)), log m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.1716.
[[gnu::always_inline]] inline Doubles natural_log(const Doubles& u) {
    const Quads bits = reinterpret_cast<Quads>(u);
    const Quads k = (bits - std::bit_cast<std::uint64_t>(0x1.6a09e667f3bcdp-1)) >> 52;
    const Doubles m = reinterpret_cast<Doubles>(bits - (k << 52));
    // k < 2^52, so placing it in the mantissa of 2^52 converts it exactly.
    const Doubles exponent = reinterpret_cast<Doubles>(k | std::bit_cast<std::uint64_t>(0x1p52)) - 0x1p52;
    const Doubles f = m - 1.0;
    const Doubles s = f / (2.0 + f);
    const Doubles z = s * s;
    // The series of atanh(s) / s - 1 over z, to z^9 (the next term is below 2^-55).
    Doubles p = Doubles{} + 1.0 / 19.0;
    p = p * z + 1.0 / 17.0;
    p = p * z + 1.0 / 15.0;
    p = p * z + 1.0 / 13.0;
    p = p * z + 1.0 / 11.0;
    p = p * z + 1.0 / 9.0;
    p = p * z + 1.0 / 7.0;
    p = p * z + 1.0 / 5.0;
    p = p * z + 1.0 / 3.0;
    const Doubles twice_s = s + s;
    return exponent * ln2_high + (twice_s + (twice_s * z * p + exponent * ln2_low));
}

[[gnu::always_inline]] inline Floats asinh_lanes(Floats x) {
    const Words sign = reinterpret_cast<Words>(x) & 0x80000000u;
    const Floats a = reinterpret_cast<Floats>(reinterpret_cast<Words>(x) & 0x7fffffffu);
    const Floats zero = Floats{}, one = zero + 1.0f;
    const auto small = a <= 2.0f;
    const auto large = a >= 0x1p15f;
    // Up to 2: log1p(a + a^2 / (1 + sqrt(1 + a^2))); above: log(2a + 1 / (sqrt(a^2 + 1) + a));
    // from 2^15: log(a) + ln 2. Both square roots are of the same rounded 1 + a^2.
    const Floats square = a * a;
    const Floats root = square_root(one + square);
    const Floats quotient = (small ? square : one) / (small ? one + root : root + a);
    const Floats argument = large ? a : (small ? a + quotient : 2.0f * a + quotient);
    // 1 + argument is exact in double for every argument taken here (above 2^-15).
    const Doubles u = __builtin_convertvector(argument, Doubles) + __builtin_convertvector(small ? one : zero, Doubles);
    // From 2^15 the C library rounds log(a) before adding ln 2, a sum that often lands on a tie;
    // one rounding of the sum taken in double stays within one ulp of it either way.
    const Doubles logarithm = natural_log(u) + __builtin_convertvector(large ? zero + ln2_f32 : zero, Doubles);
    const Floats magnitude = a < 0x1p-15f ? a : __builtin_convertvector(logarithm, Floats);
    const Floats result = reinterpret_cast<Floats>(reinterpret_cast<Words>(magnitude) | sign);
    return a <= 0x1.fffffep127f ? result : x + x;  // NaN and infinities as the C library returns them
}

void asinh_samples(const float* in, float* out, std::size_t count) {
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        store(out + i, asinh_lanes(load<Floats>(in + i)));
    }
    if (i == count) return;
    Floats x = {};
    __builtin_memcpy(&x, in + i, (count - i) * sizeof(float));
    const Floats y = asinh_lanes(x);
    __builtin_memcpy(out + i, &y, (count - i) * sizeof(float));
}

}  // namespace

const AsinhKernels asinh_kernel_table = {kernel_target, asinh_samples};
