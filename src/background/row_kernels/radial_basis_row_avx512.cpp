// The thin-plate row loop on 512-bit AVX-512 registers (the foundation set brings fused
// multiply-add and the 64-bit arithmetic shift of the logarithm's exponent).
#include "background/row_kernels/background_row_kernels.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::background::avx512_target {

#include "background/row_kernels/radial_basis_row_body.inl"

}  // namespace vantu::background::avx512_target

VANTU_TARGET_END
