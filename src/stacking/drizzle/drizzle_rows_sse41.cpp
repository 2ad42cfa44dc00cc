// The drizzle band kernel compiled for SSE4.1.
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "stacking/drizzle/drizzle_rows.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("sse4.1")

namespace vantu::stacking::sse41 {

constexpr const char* build_name = "sse41";

#include "stacking/drizzle/drizzle_rows_body.inl"

}  // namespace vantu::stacking::sse41

VANTU_TARGET_END
