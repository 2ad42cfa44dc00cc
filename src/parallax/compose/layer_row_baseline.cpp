// The layer row kernel for any x86-64 processor (SSE2).
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <immintrin.h>

#include "parallax/compose/compose_kernels.hpp"
#include "parallax/dust/dust_layer.hpp"

namespace vantu::parallax::baseline_target {

constexpr std::size_t vector_lanes = 4;

#include "parallax/compose/layer_row_body.inl"

}  // namespace vantu::parallax::baseline_target
