#include <atomic>
#include <cstring>
#include <vector>

#include "platform/cpu_features.hpp"
#include "stacking/normalization/gain_offset_kernels.hpp"

namespace vantu::stacking {
namespace {

struct TargetBuild {
    platform::CpuTarget target;
    const GainOffsetBuild* build;
};

const TargetBuild builds[] = {
    {platform::CpuTarget::avx2_fma, &avx2_fma::gain_offset_build},
    {platform::CpuTarget::baseline, &baseline::gain_offset_build},
};

const GainOffsetBuild& best_build() { return runnable_gain_offset_builds().front(); }

void select_gain_offset_rows(std::span<float>, std::span<const float>, std::span<const float>);
void select_blended_row(std::span<float>, std::span<const float>, std::span<const float>, std::span<const float>,
                        std::span<const float>, float);

// Each slot starts with its selector; a racing first call stores the same choice.
std::atomic<ApplyGainOffsetRows> gain_offset_rows_slot{select_gain_offset_rows};
std::atomic<ApplyBlendedGainOffsetRow> blended_row_slot{select_blended_row};

void select_gain_offset_rows(std::span<float> values, std::span<const float> gains, std::span<const float> offsets) {
    const ApplyGainOffsetRows chosen = best_build().gain_offset_rows;
    gain_offset_rows_slot.store(chosen, std::memory_order_relaxed);
    chosen(values, gains, offsets);
}

void select_blended_row(std::span<float> values, std::span<const float> gains_upper,
                        std::span<const float> gains_lower, std::span<const float> offsets_upper,
                        std::span<const float> offsets_lower, float t) {
    const ApplyBlendedGainOffsetRow chosen = best_build().blended_gain_offset_row;
    blended_row_slot.store(chosen, std::memory_order_relaxed);
    chosen(values, gains_upper, gains_lower, offsets_upper, offsets_lower, t);
}

}  // namespace

std::span<const GainOffsetBuild> runnable_gain_offset_builds() {
    static const std::vector<GainOffsetBuild> runnable = [] {
        std::vector<GainOffsetBuild> found;
        for (const TargetBuild& entry : builds)
            if (platform::cpu_supports(entry.target)) found.push_back(*entry.build);
        return found;
    }();
    return runnable;
}

bool force_gain_offset_build_for_tests(const char* name) {
    for (const GainOffsetBuild& build : runnable_gain_offset_builds()) {
        if (std::strcmp(build.name, name) != 0) continue;
        gain_offset_rows_slot.store(build.gain_offset_rows);
        blended_row_slot.store(build.blended_gain_offset_row);
        return true;
    }
    return false;
}

void apply_gain_offset_rows(std::span<float> values, std::span<const float> gains, std::span<const float> offsets) {
    gain_offset_rows_slot.load(std::memory_order_relaxed)(values, gains, offsets);
}

void apply_blended_gain_offset_row(std::span<float> values, std::span<const float> gains_upper,
                                   std::span<const float> gains_lower, std::span<const float> offsets_upper,
                                   std::span<const float> offsets_lower, float t) {
    blended_row_slot.load(std::memory_order_relaxed)(values, gains_upper, gains_lower, offsets_upper, offsets_lower,
                                                     t);
}

}  // namespace vantu::stacking
