// The bilinear interior on 256-bit AVX2 registers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/processor/target_region.hpp"
#include "stacking/demosaic/bilinear_interior.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::stacking::avx2_target {

constexpr std::size_t vector_bytes = 32;

#include "stacking/demosaic/bilinear_interior_body.inl"

}  // namespace vantu::stacking::avx2_target

VANTU_TARGET_END
