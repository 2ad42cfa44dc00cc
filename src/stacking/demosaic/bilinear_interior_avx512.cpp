// The bilinear interior on 512-bit AVX-512 registers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/processor/target_region.hpp"
#include "stacking/demosaic/bilinear_interior.hpp"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::stacking::avx512_target {

constexpr std::size_t vector_bytes = 64;

#include "stacking/demosaic/bilinear_interior_body.inl"

}  // namespace vantu::stacking::avx512_target

VANTU_TARGET_END
