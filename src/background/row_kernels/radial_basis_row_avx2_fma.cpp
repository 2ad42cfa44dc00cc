// The thin-plate row loop on 256-bit AVX2 registers with fused multiply-add.
#include "background/row_kernels/background_row_kernels.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx2,fma")

namespace vantu::background::avx2_fma_target {

#include "background/row_kernels/radial_basis_row_body.inl"

}  // namespace vantu::background::avx2_fma_target

VANTU_TARGET_END
