// The star band kernel built for avx2,fma.
#include <cstddef>
#include <cstdint>

#include "parallax/compose/compose_kernels.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx2,fma")

namespace vantu::parallax::avx2_fma_target {

#include "parallax/compose/star_band_body.inl"

}  // namespace vantu::parallax::avx2_fma_target

VANTU_TARGET_END
