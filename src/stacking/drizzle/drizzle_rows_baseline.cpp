// The drizzle band kernel compiled for no extension (the C library's correctly rounded fma).
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "stacking/drizzle/drizzle_rows.hpp"

namespace vantu::stacking::baseline {

constexpr const char* build_name = "baseline";

#include "stacking/drizzle/drizzle_rows_body.inl"

}  // namespace vantu::stacking::baseline
