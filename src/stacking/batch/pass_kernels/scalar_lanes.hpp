#pragma once

// One position at a time in the lane interface of the pass kernels: the baseline build, and
// the tail of a run in the vector builds. Values of single precision are held as doubles.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vantu::stacking {

struct ScalarLanes {
    static constexpr std::size_t width = 1;
    using Vector = double;
    using Mask = bool;

    static double broadcast(double value) { return value; }

    static double load_doubles(const double* from) { return *from; }
    static double load_floats(const float* from) { return *from; }
    static void store_floats(float* to, double value) { *to = static_cast<float>(value); }
    static double to_float_precision(double value) { return static_cast<float>(value); }
    static double load_counts(const std::uint32_t* from) { return *from; }
    static void store_counts(std::uint32_t* to, double value) { *to = static_cast<std::uint32_t>(value); }

    static double select(bool mask, double a, double b) { return mask ? a : b; }
    static bool both(bool a, bool b) { return a && b; }
    static bool either(bool a, bool b) { return a || b; }
    static bool negate(bool mask) { return !mask; }
    static bool any(bool mask) { return mask; }
    static bool all(bool mask) { return mask; }
    static std::uint64_t bits(bool mask) { return mask ? 1u : 0u; }
    static bool from_bits(std::uint64_t bits) { return (bits & 1u) != 0; }

    // table[index], index a whole number below 2^31.
    static double gather(const double* table, double index) { return table[static_cast<std::size_t>(index)]; }

    static double abs(double x) { return std::fabs(x); }
    static double sqrt(double x) { return std::sqrt(x); }
};

}  // namespace vantu::stacking
