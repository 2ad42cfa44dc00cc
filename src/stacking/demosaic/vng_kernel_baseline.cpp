// The VNG rows for any x86-64 processor (SSE2).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "stacking/demosaic/cfa_colours.hpp"
#include "stacking/demosaic/vng_kernel.hpp"
#include "stacking/demosaic/vng_tables.hpp"

namespace vantu::stacking::baseline_target {

constexpr std::size_t vector_bytes = 16;

#include "stacking/demosaic/vng_kernel_body.inl"

}  // namespace vantu::stacking::baseline_target
