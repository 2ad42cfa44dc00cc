// The layer row kernel built for avx2,fma.
#include <cstddef>

#include "parallax/compose/compose_kernels.hpp"
#include "parallax/dust/dust_layer.hpp"
#include "platform/target_region.hpp"

VANTU_TARGET_BEGIN("avx2,fma")

namespace vantu::parallax::avx2_fma_target {

#include "parallax/compose/layer_row_body.inl"

}  // namespace vantu::parallax::avx2_fma_target

VANTU_TARGET_END
