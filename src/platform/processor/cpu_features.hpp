#pragma once

namespace vantu::platform {

// Instruction-set targets of processor-dispatched kernels, best first.
enum class CpuTarget { avx512, avx2_fma, avx2, sse41, baseline };

struct CpuFeatures {
    bool sse41 = false;
    bool avx2 = false;
    bool fma = false;
    bool avx512 = false;  // the foundation set, AVX-512F
    bool avx512bw = false;  // byte and word lanes, with AVX-512F
    bool avx512vl_dq = false;  // 128/256-bit forms and double/quadword operations, with AVX-512F
};

// Probed once per process (cpuid plus the OS's saving of the vector registers).
const CpuFeatures& cpu_features();

// Whether this processor can run code built for `target`.
bool cpu_supports(CpuTarget target);

const char* cpu_target_name(CpuTarget target);

}  // namespace vantu::platform
