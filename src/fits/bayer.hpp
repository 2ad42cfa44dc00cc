#pragma once

// Bilinear demosaicing of a one-channel colour-filter-array mosaic into interleaved RGB, one
// band of whole rows at a time, so bands can be filled on several threads at once.

#include <cstdint>
#include <span>

#include "fits/fits_frame_keywords.hpp"

namespace vantu::fits {

// Fills `output` (3 × width floats per row) with rows first_row, first_row + 1, … of the
// demosaiced image. The colour at (x, y) is the pattern's at ((x + column_offset) mod 2,
// (y + row_offset) mod 2). Each pixel keeps its own sample in its own channel; interior
// pixels interpolate their neighbours, the one-pixel frame averages the clipped 3 × 3
// window per channel. The mosaic (width × height) is only read.
//
// The caller guarantees that the output holds whole rows inside the image; a violation is a
// programming error, refused with std::logic_error before anything is written.
void debayer_row_band(std::span<const float> mosaic, std::uint64_t width, std::uint64_t height, BayerPattern pattern,
                      std::uint64_t column_offset, std::uint64_t row_offset, std::uint64_t first_row,
                      std::span<float> output);

// The same for only the pixels within `margin` pixels of the image's border, for a demosaic
// that fills the pixels further in by a rule of its own; the rest of `output` is left alone.
void debayer_row_band_margin(std::span<const float> mosaic, std::uint64_t width, std::uint64_t height,
                             BayerPattern pattern, std::uint64_t column_offset, std::uint64_t row_offset,
                             std::uint64_t first_row, std::uint64_t margin, std::span<float> output);

}  // namespace vantu::fits
