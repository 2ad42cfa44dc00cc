#pragma once

// The camera's constant offset (pedestal) still in a light without bias or dark, estimated
// from the light and a flat of the same field: a low sky level per tile of the light plotted
// against the flat's level in that tile is a line whose intercept is the pedestal.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace vantu::calibration {

// A read-only view of one image: samples row-major, the channels of a pixel adjacent.
struct PedestalImage {
    std::span<const float> samples;
    std::size_t width;
    std::size_t height;
    std::size_t channels;
};

// Wrong arrays (colour data, different sizes); displayed "invalid image: {detail}".
struct PedestalError {
    std::string detail;
    std::string display() const { return "invalid image: " + detail; }
};

std::expected<PedestalImage, PedestalError> make_pedestal_image(std::span<const float> samples, std::size_t width,
                                                               std::size_t height, std::size_t channels);

// None when the frame cannot support a fit: fewer than 32 usable tiles, flat tile levels
// spanning less than 0.02, a singular fit, a negative slope or a non-finite intercept.
// The estimate reads low by about 0.8 times the frame's noise, since each tile's sky is its
// 20th percentile, below the reach of stars.
std::expected<std::optional<float>, PedestalError> fit_flat_pedestal(const PedestalImage& light,
                                                                    const PedestalImage& flat);

}  // namespace vantu::calibration
