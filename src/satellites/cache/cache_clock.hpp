#pragma once

// The one wall clock of the satellite cache: snapshot ages, retrieval times and stamps all
// read it, so a test can fix the time they see.

#include <optional>

namespace vantu::satellites::cache {

// Unix seconds with their fraction; 0 for a clock set before 1970.
double satellite_wall_clock();

// Fixes what `satellite_wall_clock` returns, or restores the system clock with none.
void set_satellite_wall_clock_for_testing(std::optional<double> now);

}  // namespace vantu::satellites::cache
