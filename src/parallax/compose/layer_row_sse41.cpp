// The layer row kernel built for sse4.1.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <immintrin.h>

#include "parallax/compose/compose_kernels.hpp"
#include "parallax/dust/dust_layer.hpp"
#include "platform/processor/target_region.hpp"

// Includes the shared kernel body inside a namespace of its own, so that its definitions stay
// distinct from those of the builds for other instruction sets.
VANTU_TARGET_BEGIN("sse4.1")

namespace vantu::parallax::sse41_target {

constexpr std::size_t vector_lanes = 4;

#define VANTU_ROUNDING_VECTOR_BITS 128
#include "parallax/compose/layer_row_body.inl"
#undef VANTU_ROUNDING_VECTOR_BITS

}  // namespace vantu::parallax::sse41_target

VANTU_TARGET_END
