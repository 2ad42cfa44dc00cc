/*
 * Settles on one bilinear build when statics are initialized and returns it from a relaxed atomic,
 * which tests can overwrite.
 */
#include <atomic>

#include "platform/cpu_features.hpp"
#include "stacking/resampling/bilinear_groups.hpp"

namespace vantu::stacking {
namespace {

BilinearGroups best_build() {
    if (platform::cpu_supports(platform::CpuTarget::avx512)) return avx512::bilinear_groups;
    if (platform::cpu_supports(platform::CpuTarget::avx2)) return avx2::bilinear_groups;
    // Null tells callers that neither vector build runs on this CPU.
    return nullptr;
}

std::atomic<BilinearGroups> chosen{best_build()};

}  // namespace

// Relaxed order is enough because the pointer publishes no other data.
BilinearGroups bilinear_groups() { return chosen.load(std::memory_order_relaxed); }

std::vector<BilinearGroups> runnable_bilinear_group_builds() {
    std::vector<BilinearGroups> builds;
    if (platform::cpu_supports(platform::CpuTarget::avx512)) builds.push_back(avx512::bilinear_groups);
    if (platform::cpu_supports(platform::CpuTarget::avx2)) builds.push_back(avx2::bilinear_groups);
    return builds;
}

void use_bilinear_groups_for_tests(BilinearGroups build) { chosen.store(build, std::memory_order_relaxed); }

}  // namespace vantu::stacking
