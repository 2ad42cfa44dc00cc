/*
 * Chooses a vector build during static initialisation and hands it out through one atomic pointer,
 * which the test hook can replace.
 */
#include <atomic>

#include "platform/processor/kernel_builds.hpp"
#include "stacking/resampling/resampling_groups.hpp"

namespace vantu::stacking {
namespace {

constexpr platform::TargetBuild<const ResamplingGroups*> builds[] = {
    {platform::CpuTarget::avx512, &avx512::resampling_groups},
    {platform::CpuTarget::avx2, &avx2::resampling_groups},
};

const ResamplingGroups* best() {
    const auto runnable = runnable_resampling_groups();
    return runnable.empty() ? nullptr : &runnable.front();
}

std::atomic<const ResamplingGroups*> chosen{best()};

}  // namespace

const ResamplingGroups* resampling_groups() { return chosen.load(std::memory_order_relaxed); }

std::span<const ResamplingGroups> runnable_resampling_groups() {
    // Local to the function so that it is built on first call, which the initialiser of the
    // pointer above makes; that pointer aims into this vector, so its elements must stay put.
    static const std::vector<ResamplingGroups> runnable = platform::runnable_builds(builds);
    return runnable;
}

void use_resampling_groups_for_tests(const ResamplingGroups* build) { chosen.store(build, std::memory_order_relaxed); }

}  // namespace vantu::stacking
