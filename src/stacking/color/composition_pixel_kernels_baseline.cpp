// The per-pixel passes for any x86-64 processor; each fma is the C library's.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <variant>

#include <immintrin.h>

#include "stacking/color/channel_normalization.hpp"
#include "stacking/color/complement_power.hpp"
#include "stacking/color/composition_pixel_kernels.hpp"

namespace vantu::stacking::baseline {

constexpr const char* build_name = "baseline";
constexpr bool fused_multiply_add = false;

#include "stacking/color/composition_pixel_kernels_body.inl"

}  // namespace vantu::stacking::baseline
