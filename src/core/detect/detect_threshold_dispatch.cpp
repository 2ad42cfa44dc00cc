#include "core/detect/detect_threshold.hpp"

#include "platform/cpu_features.hpp"

namespace vantu::core {

ThresholdRowKernel select_threshold_kernel() {
    static const ThresholdRowKernel chosen = platform::cpu_supports(platform::CpuTarget::avx2)
                                                 ? &avx2::threshold_row_kernel
                                                 : &baseline::threshold_row_kernel;
    return chosen;
}

}  // namespace vantu::core
