/*
 * Picks one of three builds of the band kernel for the running processor and sends drizzle_rows
 * calls through a slot that holds the pick. The builds table feeds the list of runnable builds,
 * whose front entry is what the slot resolves to; the test hook overwrites the slot.
 */
#include "platform/processor/kernel_builds.hpp"
#include "stacking/drizzle/drizzle_rows.hpp"

namespace vantu::stacking {
namespace {

// Ordered best first, because best_drizzle_rows takes the front of the list filtered from this
// table.
const platform::TargetBuild<const DrizzleRowsBuild*> builds[] = {
    {platform::CpuTarget::avx2_fma, &avx2_fma::drizzle_rows_build},
    {platform::CpuTarget::sse41, &sse41::drizzle_rows_build},
    {platform::CpuTarget::baseline, &baseline::drizzle_rows_build},
};

DrizzleRows best_drizzle_rows() { return runnable_drizzle_rows_builds().front().rows; }

using DrizzleRowsSlot = platform::KernelSlot<best_drizzle_rows>;

}  // namespace

std::span<const DrizzleRowsBuild> runnable_drizzle_rows_builds() {
    // Built once; the returned span points into this static vector.
    static const std::vector<DrizzleRowsBuild> runnable = platform::runnable_builds(builds);
    return runnable;
}

bool force_drizzle_rows_build_for_tests(const char* name) {
    const DrizzleRowsBuild* build = platform::build_named(runnable_drizzle_rows_builds(), name);
    // An unknown name leaves the slot as it was.
    if (build) DrizzleRowsSlot::put(build->rows);
    return build != nullptr;
}

void drizzle_rows(const DrizzleGrid& grid, std::span<const PreparedDrizzleFrame> prepared_frames,
                  std::uint64_t first_row, std::span<float> flux_band, std::span<float> weight_band) {
    DrizzleRowsSlot::call(grid, prepared_frames, first_row, flux_band, weight_band);
}

}  // namespace vantu::stacking
