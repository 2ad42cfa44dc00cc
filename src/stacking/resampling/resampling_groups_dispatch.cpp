#include <atomic>

#include "platform/cpu_features.hpp"
#include "stacking/resampling/resampling_groups.hpp"

namespace vantu::stacking {
namespace {

std::span<const ResamplingGroups> runnable() {
    static const ResamplingGroups all[] = {avx512::resampling_groups, avx2::resampling_groups};
    if (platform::cpu_supports(platform::CpuTarget::avx512)) return all;
    if (platform::cpu_supports(platform::CpuTarget::avx2)) return std::span(all).subspan(1);
    return {};
}

const ResamplingGroups* best() {
    const auto builds = runnable();
    return builds.empty() ? nullptr : &builds.front();
}

std::atomic<const ResamplingGroups*> chosen{best()};

}  // namespace

const ResamplingGroups* resampling_groups() { return chosen.load(std::memory_order_relaxed); }

std::span<const ResamplingGroups> runnable_resampling_groups() { return runnable(); }

void use_resampling_groups_for_tests(const ResamplingGroups* build) { chosen.store(build, std::memory_order_relaxed); }

}  // namespace vantu::stacking
