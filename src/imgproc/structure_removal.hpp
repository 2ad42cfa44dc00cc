#pragma once

// Removal of large-scale structure, layer by layer: each layer smooths the running residual
// at a scale that doubles per layer and subtracts the smoothing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "imgproc/imgproc_error.hpp"

namespace vantu::imgproc {

enum class StructureRemovalMethod { filtered, atrous };

// The method word (ASCII case folded), then layers at most 63.
std::expected<StructureRemovalMethod, ImgprocError> parse_structure_removal(std::string_view method_word,
                                                                            std::uint64_t layers);

// Gaussian layers 0 to 2 (ksize 3, 5, 9; sigma 0.8 * 2^i, `reflect`), domain-transform layers
// from 3 on (sigma_spatial 10 * 2^i, sigma_color 0.1, one iteration); float32.
std::vector<float> remove_structures_filtered(std::span<const float> samples, std::size_t width,
                                              std::size_t height, std::uint64_t layers);

// The same on `residual` itself, which starts as the samples.
void remove_structures_filtered_in_place(std::span<float> residual, std::size_t width, std::size_t height,
                                         std::uint64_t layers);

// The B3 kernel with hole step 2^k cut at the image edges and renormalised; float64.
std::vector<double> remove_structures_atrous(std::span<const double> samples, std::size_t width,
                                             std::size_t height, std::uint64_t layers);

// remove_structures on float64 samples: `filtered` runs on the samples rounded to float32
// (beyond its range, infinities) and widens its residual back exactly.
std::vector<double> remove_structures(std::span<const double> samples, std::size_t width, std::size_t height,
                                      std::uint64_t layers, StructureRemovalMethod method);

}  // namespace vantu::imgproc
