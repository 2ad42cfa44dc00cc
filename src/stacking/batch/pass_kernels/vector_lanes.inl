// The lanes of one vector register of doubles in the interface of ScalarLanes, written once over
// GCC's vector extensions. Included inside a target's namespace after it defines `Doubles` (the
// register type) and, with its own instructions: square_root(Doubles); lane_bits(Doubles mask)
// (bit l set for lane l); rounded_to_float(Doubles); widen_floats(const float*) and narrow_floats(float*, Doubles), which
// round to nearest; widen_counts(const std::uint32_t*) and narrow_counts(std::uint32_t*,
// Doubles), exact for counts below 2^31; gather_doubles(const double* table, Doubles index),
// table[index] in each lane for whole indices below 2^31.

namespace {

#include "platform/processor/unaligned_vectors.inl"

struct Lanes {
    static constexpr std::size_t width = sizeof(Doubles) / sizeof(double);
    using Vector = Doubles;
    using Mask = decltype(Doubles{} < Doubles{});

    // value - (+0) is value for every value, -0 too; written so, GCC 12 makes it one broadcast
    // (a store to each lane becomes one masked broadcast per lane).
    static Vector broadcast(double value) { return value - Vector{}; }

    static Vector load_doubles(const double* from) { return load<Vector>(from); }
    static Vector load_floats(const float* from) { return widen_floats(from); }
    static void store_floats(float* to, Vector value) { narrow_floats(to, value); }
    static Vector to_float_precision(Vector value) { return rounded_to_float(value); }
    static Vector load_counts(const std::uint32_t* from) { return widen_counts(from); }
    static void store_counts(std::uint32_t* to, Vector value) { narrow_counts(to, value); }

    static Vector select(Mask mask, Vector a, Vector b) { return mask ? a : b; }
    static Mask both(Mask a, Mask b) { return a & b; }
    static Mask either(Mask a, Mask b) { return a | b; }
    static Mask negate(Mask mask) { return ~mask; }
    static std::uint64_t bits(Mask mask) { return lane_bits(reinterpret_cast<Vector>(mask)); }
    static bool any(Mask mask) { return bits(mask) != 0; }
    static bool all(Mask mask) { return bits(mask) == (std::uint64_t{1} << width) - 1; }
    static Mask from_bits(std::uint64_t bits) {
        Mask lanes;
        for (std::size_t l = 0; l < width; ++l) lanes[l] = static_cast<std::int64_t>(l);
        return (((static_cast<std::int64_t>(bits) + Mask{}) >> lanes) & 1) != 0;
    }

    static Vector gather(const double* table, Vector index) { return gather_doubles(table, index); }

    static Vector abs(Vector x) {
        return reinterpret_cast<Vector>(reinterpret_cast<Mask>(x) & std::numeric_limits<std::int64_t>::max());
    }
    static Vector sqrt(Vector x) { return square_root(x); }
};

}  // namespace
