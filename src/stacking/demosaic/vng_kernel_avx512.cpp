// The VNG rows on 512-bit AVX-512 registers.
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

// Only the AVX-512 foundation set is named, and the headers above stay outside the region.
VANTU_TARGET_BEGIN("avx512f")

namespace vantu::stacking::avx512_target {

// 512 bits, sixteen floats; declared before the body that is included into this namespace.
constexpr std::size_t vector_bytes = 64;

#include "stacking/demosaic/vng_kernel_body.inl"

}  // namespace vantu::stacking::avx512_target

VANTU_TARGET_END
