#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantu::imgproc {

// The grey level that maximises the between-class variance of the samples at or below it and
// above it; the lowest such level on ties, 0 when no level qualifies (empty or constant input).
std::uint8_t compute_otsu_threshold(std::span<const std::uint8_t> samples);

// 255 where the sample is above the threshold, else 0.
std::vector<std::uint8_t> binarize_above(std::span<const std::uint8_t> samples, std::uint8_t threshold);

}  // namespace vantu::imgproc
