#pragma once

// The Lanczos-3 weights of the resampler: row i holds, for the fraction g = i / 1024, the
// normalized weights of the taps at offsets -2 ... +3 from the floor of a source position.
// Built once per process on first use and shared read-only by every thread.

#include <array>
#include <cstddef>

namespace vantu::stacking {

inline constexpr std::size_t lanczos3_phases = 1024;

using Lanczos3Weights = std::array<float, 6>;
using Lanczos3Table = std::array<Lanczos3Weights, lanczos3_phases + 1>;

const Lanczos3Table& lanczos3_weight_table();

}  // namespace vantu::stacking
