#include <cmath>
#include <limits>

#include "satellites/toolkit/kernel_trig.hpp"
#include "satellites/toolkit/sgp4_constants.hpp"
#include "satellites/toolkit/sgp4_kernel.hpp"

namespace vantu::satellites::toolkit::avx2 {
#include "satellites/toolkit/sgp4_kernel_body.inl"
}  // namespace vantu::satellites::toolkit::avx2
