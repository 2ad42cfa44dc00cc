// The bilinear interior on any x86-64 processor (SSE2).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "stacking/demosaic/bilinear_interior.hpp"

namespace vantu::stacking::baseline_target {

constexpr std::size_t vector_bytes = 16;

#include "stacking/demosaic/bilinear_interior_body.inl"

}  // namespace vantu::stacking::baseline_target
