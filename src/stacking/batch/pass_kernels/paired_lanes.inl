// Two vectors of lanes `Half` as one of twice the width, in the same lane interface. Each step
// runs on both halves back to back: a block's frame loop is a long chain of dependent steps
// (divisions, roundings, the test), and where one register's chain waits the other's goes on,
// for cores whose window holds little more than one frame's steps. Every lane computes as in
// `Half`, so the bits are the same. Included inside a target's namespace.

namespace {

template <class Half>
struct PairedLanes {
    static constexpr std::size_t width = 2 * Half::width;
    using HalfVector = typename Half::Vector;
    using HalfMask = typename Half::Mask;

    struct Mask {
        HalfMask lo, hi;
    };

    struct Vector {
        HalfVector lo{}, hi{};

        friend Vector operator-(Vector a) { return {-a.lo, -a.hi}; }
        friend Vector operator+(Vector a, Vector b) { return {a.lo + b.lo, a.hi + b.hi}; }
        friend Vector operator-(Vector a, Vector b) { return {a.lo - b.lo, a.hi - b.hi}; }
        friend Vector operator*(Vector a, Vector b) { return {a.lo * b.lo, a.hi * b.hi}; }
        friend Vector operator/(Vector a, Vector b) { return {a.lo / b.lo, a.hi / b.hi}; }
        friend Vector operator+(Vector a, double b) { return {a.lo + b, a.hi + b}; }
        friend Vector operator-(Vector a, double b) { return {a.lo - b, a.hi - b}; }
        friend Vector operator*(Vector a, double b) { return {a.lo * b, a.hi * b}; }
        friend Vector operator*(double a, Vector b) { return {a * b.lo, a * b.hi}; }
        friend Vector operator/(double a, Vector b) { return {a / b.lo, a / b.hi}; }
        friend Mask operator<(Vector a, Vector b) { return {a.lo < b.lo, a.hi < b.hi}; }
        friend Mask operator<=(Vector a, Vector b) { return {a.lo <= b.lo, a.hi <= b.hi}; }
        friend Mask operator>(Vector a, Vector b) { return {a.lo > b.lo, a.hi > b.hi}; }
        friend Mask operator>=(Vector a, Vector b) { return {a.lo >= b.lo, a.hi >= b.hi}; }
        friend Mask operator==(Vector a, Vector b) { return {a.lo == b.lo, a.hi == b.hi}; }
        friend Mask operator<(Vector a, double b) { return {a.lo < b, a.hi < b}; }
        friend Mask operator<=(Vector a, double b) { return {a.lo <= b, a.hi <= b}; }
        friend Mask operator>(Vector a, double b) { return {a.lo > b, a.hi > b}; }
        friend Mask operator>=(Vector a, double b) { return {a.lo >= b, a.hi >= b}; }
        friend Mask operator==(Vector a, double b) { return {a.lo == b, a.hi == b}; }
    };

    static Vector broadcast(double value) {
        const HalfVector half = Half::broadcast(value);
        return {half, half};
    }

    static Vector load_doubles(const double* from) {
        return {Half::load_doubles(from), Half::load_doubles(from + Half::width)};
    }
    static Vector load_floats(const float* from) {
        return {Half::load_floats(from), Half::load_floats(from + Half::width)};
    }
    static void store_floats(float* to, Vector value) {
        Half::store_floats(to, value.lo);
        Half::store_floats(to + Half::width, value.hi);
    }
    static Vector to_float_precision(Vector value) {
        return {Half::to_float_precision(value.lo), Half::to_float_precision(value.hi)};
    }
    static Vector load_counts(const std::uint32_t* from) {
        return {Half::load_counts(from), Half::load_counts(from + Half::width)};
    }
    static void store_counts(std::uint32_t* to, Vector value) {
        Half::store_counts(to, value.lo);
        Half::store_counts(to + Half::width, value.hi);
    }

    static Vector select(Mask mask, Vector a, Vector b) {
        return {Half::select(mask.lo, a.lo, b.lo), Half::select(mask.hi, a.hi, b.hi)};
    }
    static Mask both(Mask a, Mask b) { return {Half::both(a.lo, b.lo), Half::both(a.hi, b.hi)}; }
    static Mask either(Mask a, Mask b) { return {Half::either(a.lo, b.lo), Half::either(a.hi, b.hi)}; }
    static Mask negate(Mask mask) { return {Half::negate(mask.lo), Half::negate(mask.hi)}; }
    static std::uint64_t bits(Mask mask) { return Half::bits(mask.lo) | Half::bits(mask.hi) << Half::width; }
    static bool any(Mask mask) { return bits(mask) != 0; }
    static bool all(Mask mask) { return bits(mask) == (std::uint64_t{1} << width) - 1; }
    static Mask from_bits(std::uint64_t bits) { return {Half::from_bits(bits), Half::from_bits(bits >> Half::width)}; }

    static Vector gather(const double* table, Vector index) {
        return {Half::gather(table, index.lo), Half::gather(table, index.hi)};
    }

    static Vector abs(Vector x) { return {Half::abs(x.lo), Half::abs(x.hi)}; }
    static Vector sqrt(Vector x) { return {Half::sqrt(x.lo), Half::sqrt(x.hi)}; }
};

}  // namespace
