// The star band kernel for any x86-64 processor (SSE2).
#include <cstddef>
#include <cstdint>

#include "parallax/compose/compose_kernels.hpp"

namespace vantu::parallax::baseline_target {

#include "parallax/compose/star_band_body.inl"

}  // namespace vantu::parallax::baseline_target
