// The per-pixel passes on sixteen lanes (eight for the power's double-precision steps).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <variant>

#include <immintrin.h>

#include "platform/processor/target_region.hpp"
#include "stacking/color/channel_normalization.hpp"
#include "stacking/color/complement_power.hpp"
#include "stacking/color/composition_pixel_kernels.hpp"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::stacking::avx512_target {

constexpr const char* build_name = "avx512";
constexpr bool fused_multiply_add = true;

#include "stacking/color/composition_pixel_kernels_body.inl"

}  // namespace vantu::stacking::avx512_target

VANTU_TARGET_END
