/*
 * Probes the processor once and answers from the stored result whether a target can run. The
 * function-local static makes the first call do the probing, and threads arriving meanwhile wait
 * for it to finish.
 */
#include "platform/processor/cpu_features.hpp"

namespace vantu::platform {

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = [] {
        __builtin_cpu_init();
        CpuFeatures probed;
        probed.sse41 = __builtin_cpu_supports("sse4.1");
        probed.avx2 = __builtin_cpu_supports("avx2");
        probed.fma = __builtin_cpu_supports("fma");
        probed.avx512 = __builtin_cpu_supports("avx512f");
        probed.avx512bw = probed.avx512 && __builtin_cpu_supports("avx512bw");
        // True only when the foundation, VL and DQ sets are all present.
        probed.avx512vl_dq =
            probed.avx512 && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
        return probed;
    }();
    return features;
}

bool cpu_supports(CpuTarget target) {
    const CpuFeatures& f = cpu_features();
    switch (target) {
        // Looks at the foundation set alone, so code that also uses BW, VL or DQ instructions must
        // check those fields itself.
        case CpuTarget::avx512: return f.avx512;
        case CpuTarget::avx2_fma: return f.avx2 && f.fma;
        case CpuTarget::avx2: return f.avx2;
        case CpuTarget::sse41: return f.sse41;
        case CpuTarget::baseline: return true;
    }
    // Reached for a value that matches no case above, which counts as unsupported.
    return false;
}

const char* cpu_target_name(CpuTarget target) {
    switch (target) {
        case CpuTarget::avx512: return "avx512";
        case CpuTarget::avx2_fma: return "avx2_fma";
        case CpuTarget::avx2: return "avx2";
        case CpuTarget::sse41: return "sse41";
        case CpuTarget::baseline: return "baseline";
    }
    return "unknown";
}

}  // namespace vantu::platform
