#pragma once

// Two registers of a processor build's lanes used as one vector. The kernel is a long chain of
// dependent steps (Kepler's iteration, divisions, square roots), so one register's worth of
// instants leaves the processor waiting on latencies; two independent halves side by side fill
// those waits. Every operation is done half by half, so each lane keeps its own bits.
//
// `Register` supplies a narrower vector's Vector, Mask, Bits, width, broadcast, load, store,
// select, any, all, abs, sqrt, truncate, bits and from_bits; pairs of pairs are pairs too.

#include <cstddef>
#include <type_traits>

#include "satellites/toolkit/kernel_trig_lanes.hpp"

namespace vantu::satellites::toolkit::trig::lanes {
namespace {

template <class Half>
struct Pair {
    Half low, high;
};

template <class T>
struct is_pair : std::false_type {};
template <class Half>
struct is_pair<Pair<Half>> : std::true_type {};

template <class T>
concept PairOperand = is_pair<T>::value;

// Either operand may be a plain number, which goes to both halves.
template <class T>
auto low_of(const T& x) {
    if constexpr (PairOperand<T>) return x.low;
    else return x;
}
template <class T>
auto high_of(const T& x) {
    if constexpr (PairOperand<T>) return x.high;
    else return x;
}

template <class A, class B, class Operation>
auto on_halves(const A& a, const B& b, Operation operation) {
    return Pair<decltype(operation(low_of(a), low_of(b)))>{operation(low_of(a), low_of(b)),
                                                          operation(high_of(a), high_of(b))};
}

template <class A, class B>
concept PairOperands = PairOperand<A> || PairOperand<B>;

// clang-format off
template <class A, class B> requires PairOperands<A, B> auto operator+(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x + y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator-(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x - y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator*(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x * y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator/(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x / y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator<(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x < y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator<=(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x <= y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator>(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x > y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator>=(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x >= y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator==(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x == y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator!=(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x != y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator&(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x & y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator|(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x | y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator^(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x ^ y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator<<(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x << y; }); }
template <class A, class B> requires PairOperands<A, B> auto operator>>(const A& a, const B& b) { return on_halves(a, b, [](auto x, auto y) { return x >> y; }); }
// clang-format on
template <class Half>
Pair<Half> operator-(const Pair<Half>& a) {
    return {-a.low, -a.high};
}
template <class Half>
Pair<Half> operator~(const Pair<Half>& a) {
    return {~a.low, ~a.high};
}

template <class Register>
struct PairedLanes : LaneMembers<PairedLanes<Register>> {
    static constexpr std::size_t width = 2 * Register::width;
    using Vector = Pair<typename Register::Vector>;
    using Mask = Pair<typename Register::Mask>;
    using Bits = Pair<typename Register::Bits>;
    static Vector broadcast(double value) { return {Register::broadcast(value), Register::broadcast(value)}; }
    static Vector load(const double* from) { return {Register::load(from), Register::load(from + Register::width)}; }
    static void store(double* to, Vector value) {
        Register::store(to, value.low);
        Register::store(to + Register::width, value.high);
    }
    static Vector select(Mask mask, Vector a, Vector b) {
        return {Register::select(mask.low, a.low, b.low), Register::select(mask.high, a.high, b.high)};
    }
    static bool any(Mask mask) { return Register::any(mask.low) || Register::any(mask.high); }
    static bool all(Mask mask) { return Register::all(mask.low) && Register::all(mask.high); }
    static Vector abs(Vector x) { return {Register::abs(x.low), Register::abs(x.high)}; }
    static Vector sqrt(Vector x) { return {Register::sqrt(x.low), Register::sqrt(x.high)}; }
    static Vector truncate(Vector x) { return {Register::truncate(x.low), Register::truncate(x.high)}; }
    static Bits bits(Vector x) { return {Register::bits(x.low), Register::bits(x.high)}; }
    static Vector from_bits(Bits x) { return {Register::from_bits(x.low), Register::from_bits(x.high)}; }
};

}  // namespace
}  // namespace vantu::satellites::toolkit::trig::lanes
