#pragma once

// The SGP4 kernel: one model at many times since epoch. One source, compiled per processor
// target; every build gives the same bits (own trigonometry, no fused operations).

#include <cstddef>
#include <cstdint>
#include <span>

#include "satellites/toolkit/sgp4_model.hpp"

namespace vantu::satellites::toolkit {

// Where the kernel writes, for each time i: TEME position (metres) at position_m[3i..3i+2],
// velocity (metres per second) at velocity_m_s[3i..3i+2], and the error code at error[i]:
// 0 success, 1 mean eccentricity out of range, 2 mean motion not positive, 3 perturbed
// eccentricity out of range, 4 semi-latus rectum negative, 6 decayed below the Earth's
// surface. Position and velocity are NaN where the code is not 0.
struct Sgp4Outputs {
    double* position_m;
    double* velocity_m_s;
    std::int32_t* error;
};

// Times are whole microseconds since epoch, counting UTC without leap seconds; the kernel takes
// them to minutes as static_cast<double>(us) / 6e7 does.
using Sgp4Kernel = void (*)(const Sgp4Model& model, const std::int64_t* since_epoch_us, std::size_t count,
                            Sgp4Outputs out);

// The best build for this processor, chosen on first call.
void propagate_since_epoch(const Sgp4Model& model, const std::int64_t* since_epoch_us, std::size_t count,
                           Sgp4Outputs out);

namespace avx512 {
void propagate_since_epoch(const Sgp4Model& model, const std::int64_t* since_epoch_us, std::size_t count,
                           Sgp4Outputs out);
}
namespace avx2 {
void propagate_since_epoch(const Sgp4Model& model, const std::int64_t* since_epoch_us, std::size_t count,
                           Sgp4Outputs out);
}
namespace baseline {
void propagate_since_epoch(const Sgp4Model& model, const std::int64_t* since_epoch_us, std::size_t count,
                           Sgp4Outputs out);
}

struct Sgp4KernelBuild {
    const char* name;
    Sgp4Kernel kernel;
};

// Every build this processor can run, best first (for tests that compare them).
std::span<const Sgp4KernelBuild> runnable_sgp4_kernel_builds();

}  // namespace vantu::satellites::toolkit
