// The layer row kernel built for AVX-512 (F, VL, DQ, BW) on 256-bit vectors: eight lanes, which
// its 32 registers hold without the spills that keep the AVX2 build on four; its dust reads use
// the gathers.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <immintrin.h>

#include "parallax/compose/compose_kernels.hpp"
#include "parallax/dust/dust_layer.hpp"
#include "platform/processor/target_region.hpp"

#if defined(__clang__)
// clang has no vector-width preference among its target features.
VANTU_TARGET_BEGIN("avx512f,avx512vl,avx512dq,avx512bw")
#else
VANTU_TARGET_BEGIN("avx512f,avx512vl,avx512dq,avx512bw,prefer-vector-width=256")
#endif

namespace vantu::parallax::avx512_target {

constexpr std::size_t vector_lanes = 8;

#define VANTU_GATHER_INSTRUCTIONS
#include "parallax/compose/layer_row_body.inl"
#undef VANTU_GATHER_INSTRUCTIONS

}  // namespace vantu::parallax::avx512_target

VANTU_TARGET_END
