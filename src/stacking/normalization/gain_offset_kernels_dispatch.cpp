#include "platform/processor/kernel_builds.hpp"
#include "stacking/normalization/gain_offset_kernels.hpp"

namespace vantu::stacking {
namespace {

const platform::TargetBuild<const GainOffsetBuild*> builds[] = {
    {platform::CpuTarget::avx2_fma, &avx2_fma::gain_offset_build},
    {platform::CpuTarget::baseline, &baseline::gain_offset_build},
};

ApplyGainOffsetRows best_gain_offset_rows() { return runnable_gain_offset_builds().front().gain_offset_rows; }
ApplyBlendedGainOffsetRow best_blended_row() { return runnable_gain_offset_builds().front().blended_gain_offset_row; }

using GainOffsetRowsSlot = platform::KernelSlot<best_gain_offset_rows>;
using BlendedRowSlot = platform::KernelSlot<best_blended_row>;

}  // namespace

std::span<const GainOffsetBuild> runnable_gain_offset_builds() {
    static const std::vector<GainOffsetBuild> runnable = platform::runnable_builds(builds);
    return runnable;
}

bool force_gain_offset_build_for_tests(const char* name) {
    const GainOffsetBuild* build = platform::build_named(runnable_gain_offset_builds(), name);
    if (!build) return false;
    GainOffsetRowsSlot::put(build->gain_offset_rows);
    BlendedRowSlot::put(build->blended_gain_offset_row);
    return true;
}

void apply_gain_offset_rows(std::span<float> values, std::span<const float> gains, std::span<const float> offsets) {
    GainOffsetRowsSlot::call(values, gains, offsets);
}

void apply_blended_gain_offset_row(std::span<float> values, std::span<const float> gains_upper,
                                   std::span<const float> gains_lower, std::span<const float> offsets_upper,
                                   std::span<const float> offsets_lower, float t) {
    BlendedRowSlot::call(values, gains_upper, gains_lower, offsets_upper, offsets_lower, t);
}

}  // namespace vantu::stacking
