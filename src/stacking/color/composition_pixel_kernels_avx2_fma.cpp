// The per-pixel passes on eight lanes, with the processor's fused multiply-add.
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

VANTU_TARGET_BEGIN("avx2,fma")

namespace vantu::stacking::avx2_fma {

constexpr const char* build_name = "avx2_fma";
constexpr bool fused_multiply_add = true;

#include "stacking/color/composition_pixel_kernels_body.inl"

}  // namespace vantu::stacking::avx2_fma

VANTU_TARGET_END
