// The layer row kernel built for avx2,fma, on four lanes: eight doubles do not fit the sixteen
// vector registers, and the spills cost more than the wider vectors save. Without the gathers
// of the eight-lane builds, its dust reads take the lanes one at a time.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <immintrin.h>

#include "parallax/compose/compose_kernels.hpp"
#include "parallax/dust/dust_layer.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx2,fma")

namespace vantu::parallax::avx2_fma_target {

constexpr std::size_t vector_lanes = 4;

#define VANTU_ROUNDING_VECTOR_BITS 256
#include "parallax/compose/layer_row_body.inl"
#undef VANTU_ROUNDING_VECTOR_BITS

}  // namespace vantu::parallax::avx2_fma_target

VANTU_TARGET_END
