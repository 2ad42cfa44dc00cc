// The polynomial row loop on 256-bit AVX2 registers.
#include "background/row_kernels/background_row_kernels.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::background::avx2_target {

#include "background/row_kernels/polynomial_row_body.inl"

}  // namespace vantu::background::avx2_target

VANTU_TARGET_END
