// The polynomial row loop for any x86-64 processor (SSE2).
#include "background/row_kernels/background_row_kernels.hpp"

namespace vantu::background::baseline_target {

#include "background/row_kernels/polynomial_row_body.inl"

}  // namespace vantu::background::baseline_target
