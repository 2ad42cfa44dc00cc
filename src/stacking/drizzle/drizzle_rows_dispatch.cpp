#include <atomic>
#include <cstring>
#include <vector>

#include "platform/cpu_features.hpp"
#include "stacking/drizzle/drizzle_rows.hpp"

namespace vantu::stacking {
namespace {

struct TargetBuild {
    platform::CpuTarget target;
    const DrizzleRowsBuild* build;
};

const TargetBuild builds[] = {
    {platform::CpuTarget::avx2_fma, &avx2_fma::drizzle_rows_build},
    {platform::CpuTarget::sse41, &sse41::drizzle_rows_build},
    {platform::CpuTarget::baseline, &baseline::drizzle_rows_build},
};

void select_drizzle_rows(const DrizzleGrid&, std::span<const PreparedDrizzleFrame>, std::uint64_t, std::span<float>,
                         std::span<float>);

// The slot starts with its selector; a racing first call stores the same choice.
std::atomic<DrizzleRows> drizzle_rows_slot{select_drizzle_rows};

void select_drizzle_rows(const DrizzleGrid& grid, std::span<const PreparedDrizzleFrame> frames, std::uint64_t first_row,
                         std::span<float> flux_band, std::span<float> weight_band) {
    const DrizzleRows chosen = runnable_drizzle_rows_builds().front().rows;
    drizzle_rows_slot.store(chosen, std::memory_order_relaxed);
    chosen(grid, frames, first_row, flux_band, weight_band);
}

}  // namespace

std::span<const DrizzleRowsBuild> runnable_drizzle_rows_builds() {
    static const std::vector<DrizzleRowsBuild> runnable = [] {
        std::vector<DrizzleRowsBuild> found;
        for (const TargetBuild& entry : builds)
            if (platform::cpu_supports(entry.target)) found.push_back(*entry.build);
        return found;
    }();
    return runnable;
}

bool force_drizzle_rows_build_for_tests(const char* name) {
    for (const DrizzleRowsBuild& build : runnable_drizzle_rows_builds()) {
        if (std::strcmp(build.name, name) != 0) continue;
        drizzle_rows_slot.store(build.rows);
        return true;
    }
    return false;
}

void drizzle_rows(const DrizzleGrid& grid, std::span<const PreparedDrizzleFrame> prepared_frames,
                  std::uint64_t first_row, std::span<float> flux_band, std::span<float> weight_band) {
    drizzle_rows_slot.load(std::memory_order_relaxed)(grid, prepared_frames, first_row, flux_band, weight_band);
}

}  // namespace vantu::stacking
