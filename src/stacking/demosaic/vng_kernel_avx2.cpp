// The VNG rows on 256-bit AVX2 registers.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/processor/target_region.hpp"
#include "stacking/demosaic/cfa_colours.hpp"
#include "stacking/demosaic/vng_kernel.hpp"
#include "stacking/demosaic/vng_tables.hpp"

// The headers are included above this region, so their inline functions are not built for AVX2.
VANTU_TARGET_BEGIN("avx2")

namespace vantu::stacking::avx2_target {

// 256 bits, eight floats; declared before the body that is included into this namespace.
constexpr std::size_t vector_bytes = 32;

#include "stacking/demosaic/vng_kernel_body.inl"

}  // namespace vantu::stacking::avx2_target

VANTU_TARGET_END
