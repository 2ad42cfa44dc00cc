#include <atomic>

#include "platform/cpu_features.hpp"
#include "stacking/resampling/bilinear_groups.hpp"

namespace vantu::stacking {
namespace {

std::atomic<bool> vector_enabled{true};

}  // namespace

BilinearGroups bilinear_groups() {
    static const BilinearGroups chosen = platform::cpu_supports(platform::CpuTarget::avx2) ? avx2::bilinear_groups
                                                                                          : nullptr;
    return vector_enabled.load(std::memory_order_relaxed) ? chosen : nullptr;
}

void use_vector_resampling_for_tests(bool enabled) { vector_enabled.store(enabled); }

}  // namespace vantu::stacking
