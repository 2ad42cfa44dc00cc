#pragma once

// Row filtering of 8-bit RGB PNG images as libpng does it by default: every row tries None,
// Sub, Up, Average and Paeth, and keeps the one whose filtered bytes, read as signed, have the
// smallest sum of magnitudes (the earliest of equal sums). The first row filters against a
// row of zeros. libpng leaves out the filters that need a left neighbour in a one-pixel-wide
// image and those that need the row above in a one-row image; `allowed` says which remain.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantu::image_io {

// Bit f of a filter set stands for PNG filter type f (0 None ... 4 Paeth).
using PngFilterSet = unsigned;
constexpr PngFilterSet every_png_filter = 0x1f;

// The filters libpng tries for an image of this size; None always among them.
PngFilterSet png_filters_for(std::uint32_t width, std::uint32_t height);

// Writes the filter type and the filtered bytes of `row` (bytes + 1 in all) into `out`;
// `previous` is the row above, as many bytes as `row`.
using FilterPngRow = void (*)(const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes,
                              PngFilterSet allowed, std::uint8_t* out);

// The best build for this processor, chosen on first call.
void filter_png_row(const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, PngFilterSet allowed,
                    std::uint8_t* out);

namespace avx2 {
void filter_png_row(const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, PngFilterSet allowed,
                    std::uint8_t* out);
}
namespace baseline {
void filter_png_row(const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, PngFilterSet allowed,
                    std::uint8_t* out);
}

struct PngRowFilterBuild {
    const char* name;
    FilterPngRow kernel;
};

// Every build this processor can run, best first (for tests that compare them).
std::span<const PngRowFilterBuild> runnable_png_row_filter_builds();

}  // namespace vantu::image_io
