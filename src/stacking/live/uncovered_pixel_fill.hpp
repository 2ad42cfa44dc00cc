#pragma once

// Samples of a photosite stack that no photosite reached, filled from covered neighbours of
// the same channel.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantu::stacking {

// Does nothing unless channels is 3 and width is not 0. An uncovered sample takes the mean
// (in 64 bits) of the finite, covered samples of its channel in the 3 x 3 window, else in the
// 5 x 5 window, else keeps its value; every new value is computed from unfilled samples.
void fill_uncovered_pixels(std::span<float> samples, std::span<const std::uint32_t> coverage, std::size_t width,
                           std::size_t channels);

}  // namespace vantu::stacking
