// Baseline build of the SGP4 kernel: one instant at a time, the kernel's one-value trigonometry.
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

#include "satellites/toolkit/kernel_trig.hpp"
#include "satellites/toolkit/sgp4_constants.hpp"
#include "satellites/toolkit/sgp4_kernel.hpp"
#include "satellites/toolkit/sgp4_resonance_walk.hpp"

namespace vantu::satellites::toolkit::baseline {
namespace {

// The set of lane operations the included kernel body calls, here with a vector of one double and
// a mask of one bool. It must be declared before the include below, since the body uses the name
// Lanes.
struct Lanes {
    static constexpr std::size_t width = 1;
    using Vector = double;
    using Mask = bool;
    static double broadcast(double value) { return value; }
    static double load(const double* from) { return *from; }
    static void store(double* to, double value) { *to = value; }
    // Both values are already computed when this chooses, so a masked branch costs the same work
    // on either side.
    static double select(bool mask, double a, double b) { return mask ? a : b; }
    static bool any(bool mask) { return mask; }
    static bool all(bool mask) { return mask; }
    static double abs(double x) { return std::fabs(x); }
    static double sqrt(double x) { return std::sqrt(x); }
    static trig::SineCosine sine_cosine(double x) { return trig::sine_cosine(x); }
    static double atan2(double y, double x) { return trig::atan2(y, x); }
    static double reduce_turns(double x) { return trig::reduce_turns(x); }
    static double two_thirds_power(double x) { return std::pow(x, wgs72::x2o3); }
    // Reads the bits of the double as a signed integer and converts that count, so a bit pattern
    // of 3 comes back as 3.0.
    static double whole_number(double bits) { return static_cast<double>(std::bit_cast<std::int64_t>(bits)); }
};

}  // namespace

#include "satellites/toolkit/sgp4_kernel_body.inl"

void propagate_since_epoch(const Sgp4Model& model, const std::int64_t* since_epoch_us, std::size_t count,
                           Sgp4Outputs out) {
    // A fresh walk for each call, so no resonance state carries over from one call to the next.
    ResonanceWalk walk(model);
    propagate_groups(model, walk, since_epoch_us, 0, count, out);
}

}  // namespace vantu::satellites::toolkit::baseline
