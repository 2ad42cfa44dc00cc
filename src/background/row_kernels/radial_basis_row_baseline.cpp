// The thin-plate row loop for any x86-64 processor (SSE2; the fused step is the library's).
#include "background/row_kernels/background_row_kernels.hpp"

namespace vantu::background::baseline_target {

#include "background/row_kernels/radial_basis_row_body.inl"

}  // namespace vantu::background::baseline_target
