#pragma once

// Erosion and dilation of uint8 images (minimum and maximum under a structuring element).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "imgproc/border_mode.hpp"
#include "imgproc/imgproc_error.hpp"

namespace vantu::imgproc {

enum class KernelShape { rect, ellipse, cross };
enum class MorphologyOp { erode, dilate };

// rows x cols cells in row-major order, each 0 or 1.
struct StructuringElement {
    std::vector<std::uint8_t> cells;
    std::size_t rows = 0;
    std::size_t cols = 0;
};

// A ksize x ksize element (ksize >= 1); it always contains its centre cell.
StructuringElement structuring_element(KernelShape shape, std::uint64_t ksize);

// Minimum (erode) or maximum (dilate) over the element's taps. Under `ignore` taps outside the
// image are dropped; a position left without taps keeps its input sample. The element must
// have a cell set.
std::vector<std::uint8_t> binary_morphology_pass(std::span<const std::uint8_t> samples, std::size_t width,
                                                 std::size_t height, const StructuringElement& element,
                                                 BorderMode border, MorphologyOp op);

// The same into `output`, which holds as many values as `samples` and is written in full.
void binary_morphology_pass_into(std::span<const std::uint8_t> samples, std::size_t width, std::size_t height,
                                 const StructuringElement& element, BorderMode border, MorphologyOp op,
                                 std::span<std::uint8_t> output);

// The checked option words of erode and dilate, errors in the order shape, border, ksize.
struct MorphologyOptions {
    KernelShape shape;
    BorderMode border;
    std::uint64_t ksize;
};
std::expected<MorphologyOptions, ImgprocError> parse_morphology_options(std::string_view shape_word,
                                                                        std::string_view border_word,
                                                                        std::uint64_t ksize);

// Builds the element and runs the pass. A ksize above 2 max(width, height) + 1 changes nothing
// beyond that size and is refused, so the element's ksize^2 cells stay bounded by the image.
std::expected<std::vector<std::uint8_t>, ImgprocError> morphology_filter(std::span<const std::uint8_t> samples,
                                                                         std::size_t width,
                                                                         std::size_t height,
                                                                         const MorphologyOptions& options,
                                                                         MorphologyOp op);

// The same into `output`, as binary_morphology_pass_into; fails before writing.
std::expected<void, ImgprocError> morphology_filter_into(std::span<const std::uint8_t> samples, std::size_t width,
                                                         std::size_t height, const MorphologyOptions& options,
                                                         MorphologyOp op, std::span<std::uint8_t> output);

}  // namespace vantu::imgproc
