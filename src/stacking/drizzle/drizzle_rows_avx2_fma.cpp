// The drizzle band kernel compiled for AVX2 and FMA.
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "stacking/drizzle/drizzle_rows.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx2,fma")

namespace vantu::stacking::avx2_fma {

constexpr const char* build_name = "avx2_fma";

#include "stacking/drizzle/drizzle_rows_body.inl"

}  // namespace vantu::stacking::avx2_fma

VANTU_TARGET_END
