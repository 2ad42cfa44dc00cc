#pragma once

// The band kernel of the drizzle: adds to output rows first_row … first_row + 63 (fewer at
// the bottom) every drop of the prepared frames that reaches them. The band's slices start at
// output row first_row in the accumulator layout. Every build gives the same bits.

#include <cstdint>
#include <span>

#include "stacking/drizzle/drizzle_frame.hpp"

namespace vantu::stacking {

inline constexpr std::uint64_t drizzle_band_rows = 64;  // also the width of a column tile

using DrizzleRows = void (*)(const DrizzleGrid& grid, std::span<const PreparedDrizzleFrame> prepared_frames,
                             std::uint64_t first_row, std::span<float> flux_band, std::span<float> weight_band);

// Through the process's slot: the first call picks the build for this processor.
void drizzle_rows(const DrizzleGrid& grid, std::span<const PreparedDrizzleFrame> prepared_frames,
                  std::uint64_t first_row, std::span<float> flux_band, std::span<float> weight_band);

struct DrizzleRowsBuild {
    const char* name;
    DrizzleRows rows;
};

namespace avx2_fma {
extern const DrizzleRowsBuild drizzle_rows_build;
}
namespace sse41 {
extern const DrizzleRowsBuild drizzle_rows_build;
}
namespace baseline {
extern const DrizzleRowsBuild drizzle_rows_build;
}

// Every build this processor can run, best first (for tests that compare them).
std::span<const DrizzleRowsBuild> runnable_drizzle_rows_builds();

// Test hook: puts the named build into the slot; false when this processor has no such build.
bool force_drizzle_rows_build_for_tests(const char* name);

}  // namespace vantu::stacking
