// The normalization kernels sample by sample, with the C library's fused multiply-add.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <span>

#include "stacking/normalization/gain_offset_kernels.hpp"

namespace vantu::stacking::baseline {
namespace {

constexpr const char* build_name = "baseline";
constexpr std::size_t lanes = 1;
using Vec = float;
using Mask = bool;

inline Mask first_lanes(std::size_t count) { return count > 0; }
inline Mask lanes_where(const bool* active) { return active[0]; }
inline Mask finite_lanes(Vec v) { return std::isfinite(v); }
inline Mask both(Mask a, Mask b) { return a && b; }
inline Vec load(const float* p, Mask mask) { return mask ? *p : 0.0f; }
inline void store(float* p, Mask mask, Vec v) {
    if (mask) *p = v;
}
inline Vec broadcast(float x) { return x; }
inline Vec multiply(Vec a, Vec b) { return a * b; }
inline Vec add(Vec a, Vec b) { return a + b; }
inline Vec fused(Vec v, Vec gain, Vec offset) { return std::fma(v, gain, offset); }

}  // namespace

#include "stacking/normalization/gain_offset_kernels_body.inl"

}  // namespace vantu::stacking::baseline
