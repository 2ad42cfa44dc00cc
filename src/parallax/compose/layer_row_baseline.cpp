// The layer row kernel for any x86-64 processor (SSE2).
#include <cstddef>

#include "parallax/compose/compose_kernels.hpp"
#include "parallax/dust/dust_layer.hpp"

namespace vantu::parallax::baseline_target {

#include "parallax/compose/layer_row_body.inl"

}  // namespace vantu::parallax::baseline_target
