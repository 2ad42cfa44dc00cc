/*
 * Erodes or dilates a uint8 image by taking the minimum or maximum over the set cells of a
 * structuring element. morphology_filter_into bounds the size, builds the element and passes it to
 * binary_morphology_pass_into, which splits it into horizontal runs and estimates the work per
 * output row. Depending on that estimate it hands over to morphology_by_row_pyramids or goes tap
 * by tap, with whole row segments for the interior and filter_at for the frame. Output must not
 * overlap the samples, because neighbouring positions still read the original values.
 */
#include "imgproc/morphology.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "base/ascii_case.hpp"
#include "base/checked.hpp"
#include "imgproc/morphology_runs.hpp"
#include "imgproc/row_bands.hpp"
#include "imgproc/u8_kernels.hpp"
#include "imgproc/vector_result.hpp"
#include "platform/memory/huge_pages.hpp"

namespace vantu::imgproc {
namespace {

// The taps of one position near the border, mapped or dropped one by one.
std::uint8_t filter_at(const std::uint8_t* image, std::size_t width, std::size_t height, std::int64_t y,
                       std::int64_t x, const std::vector<TapRun>& runs, BorderMode border, MorphologyOp op) {
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    // Tells "no tap seen yet" apart from a real value of 0, which would otherwise win every
    // minimum.
    bool any = false;
    std::uint8_t value = 0;
    for (const TapRun& run : runs) {
        std::int64_t yy = y + run.dy;
        const bool row_outside = yy < 0 || yy >= h;
        // Under `ignore` a row outside the image drops the whole run; the other modes map it back
        // inside once for all taps of the run.
        if (border == BorderMode::ignore && row_outside) continue;
        if (row_outside) yy = static_cast<std::int64_t>(border_index(yy, height, border));
        for (std::int64_t xx = x + run.dx; xx < x + run.dx + run.length; ++xx) {
            const bool col_outside = xx < 0 || xx >= w;
            if (border == BorderMode::ignore && col_outside) continue;
            const std::int64_t col = col_outside ? static_cast<std::int64_t>(border_index(xx, width, border)) : xx;
            const std::uint8_t sample = image[yy * w + col];
            value = !any ? sample : op == MorphologyOp::erode ? std::min(value, sample) : std::max(value, sample);
            any = true;
        }
    }
    // Reached without a tap only under `ignore`, when they all fell outside; the position then
    // keeps its own sample.
    return any ? value : image[y * w + x];
}

// The interior segment of row y: every tap of every run, shifted by its offset.
void combine_interior(const std::uint8_t* image, std::size_t width, std::int64_t y, std::int64_t first,
                      const std::vector<TapRun>& runs, const U8Kernels& kernels, MorphologyOp op, std::uint8_t* out,
                      std::size_t length) {
    // One pointer per tap, each to the start of a shifted row segment. No bounds are tested here,
    // so the caller must pass a row and a segment for which every tap lies inside the image.
    std::vector<const std::uint8_t*> sources;
    const auto w = static_cast<std::int64_t>(width);
    for (const TapRun& run : runs)
        for (std::int64_t dx = run.dx; dx < run.dx + run.length; ++dx)
            sources.push_back(image + (y + run.dy) * w + first + dx);
    combine_sources(kernels, op, sources, out, length);
}

}  // namespace

// Offsets are relative to the cell at rows / 2, cols / 2. A row 0 1 1 0 1 has centre column 2 and
// gives two runs: dx -1 with length 2, and dx 2 with length 1. Rows without a set cell add
// nothing.
std::vector<TapRun> tap_runs(const StructuringElement& element) {
    std::vector<TapRun> runs;
    const auto centre_row = static_cast<std::int64_t>(element.rows / 2);
    const auto centre_col = static_cast<std::int64_t>(element.cols / 2);
    for (std::size_t i = 0; i < element.rows; ++i) {
        const std::uint8_t* row = element.cells.data() + i * element.cols;
        for (std::size_t k = 0; k < element.cols;) {
            if (!row[k]) {
                ++k;
                continue;
            }
            std::size_t end = k;
            while (end < element.cols && row[end]) ++end;
            runs.push_back({static_cast<std::int64_t>(i) - centre_row, static_cast<std::int64_t>(k) - centre_col,
                            static_cast<std::int64_t>(end - k)});
            k = end;
        }
    }
    return runs;
}

// Works in batches, carrying the partial result in out; this is valid because minimum and maximum
// do not depend on grouping. With 150 sources the calls take 64, then 63, then 23 new ones.
// Sources after the first batch must not overlap out, which has been written by then.
void combine_sources(const U8Kernels& kernels, MorphologyOp op, std::span<const std::uint8_t* const> sources,
                     std::uint8_t* out, std::size_t length) {
    constexpr std::size_t batch = 64;
    const auto combine = op == MorphologyOp::erode ? kernels.minimum_of_rows : kernels.maximum_of_rows;
    if (sources.size() <= batch) return combine(sources.data(), sources.size(), out, length);
    combine(sources.data(), batch, out, length);
    const std::uint8_t* carried[batch];
    // out is source and destination at once from here on, so the row kernels have to accept that
    // overlap.
    carried[0] = out;
    for (std::size_t next = batch; next < sources.size();) {
        // One slot of the batch is taken by the carried result, which leaves 63 for new sources.
        const std::size_t count = std::min(batch - 1, sources.size() - next);
        std::copy_n(sources.begin() + static_cast<std::ptrdiff_t>(next), count, carried + 1);
        combine(carried, count + 1, out, length);
        next += count;
    }
}

StructuringElement structuring_element(KernelShape shape, std::uint64_t ksize) {
    if (ksize < 1) throw std::logic_error("assertion failed: ksize >= 1");
    const auto count = base::checked_mul(ksize, ksize);
    // Stops a wrapped product from allocating fewer cells than the loops below would write.
    if (!count) throw std::length_error("structuring element too large");
    const std::size_t n = ksize, r = n / 2;
    StructuringElement element{std::vector<std::uint8_t>(*count), n, n};
    // last is inclusive, hence the + 1 for the end iterator.
    auto set_row_span = [&](std::size_t row, std::size_t first, std::size_t last) {
        std::fill(element.cells.begin() + row * n + first, element.cells.begin() + row * n + last + 1, 1);
    };
    switch (shape) {
        case KernelShape::rect:
            std::fill(element.cells.begin(), element.cells.end(), 1);
            break;
        case KernelShape::cross:
            set_row_span(r, 0, n - 1);
            for (std::size_t i = 0; i < n; ++i) element.cells[i * n + r] = 1;
            break;
        case KernelShape::ellipse: {
            const double r2 = static_cast<double>(r * r);
            // ksize 1 has radius 0; the zero avoids a division by zero, and the half width of 0
            // still sets the single cell.
            const double inv = r == 0 ? 0.0 : 1.0 / r2;
            for (std::size_t i = 0; i < n; ++i) {
                const auto dy = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(r);
                // Half the width of the ellipse at height dy. For ksize 5, r is 2: dy -2 gives 0,
                // dy -1 gives 1.73, rounded to 2, and dy 0 gives 2, so the rows hold 1, 5, 5, 5
                // and 1 cells.
                const double half = std::nearbyint(std::sqrt((r2 - static_cast<double>(dy * dy)) * inv) *
                                                   static_cast<double>(r));
                const std::size_t h = half > 0.0 ? static_cast<std::size_t>(half) : 0;
                // The upper clamp matters for even sizes: with n = 4, r = 2 and h = 2 the span
                // would end at column 4, one past the row.
                set_row_span(i, r > h ? r - h : 0, std::min(r + h, n - 1));
            }
            break;
        }
    }
    return element;
}

std::vector<std::uint8_t> binary_morphology_pass(std::span<const std::uint8_t> samples, std::size_t width,
                                                 std::size_t height, const StructuringElement& element,
                                                 BorderMode border, MorphologyOp op) {
    auto output = platform::zeroed_large_vector<std::uint8_t>(samples.size());
    binary_morphology_pass_into(samples, width, height, element, border, op, output);
    return output;
}

void binary_morphology_pass_into(std::span<const std::uint8_t> samples, std::size_t width, std::size_t height,
                                 const StructuringElement& element, BorderMode border, MorphologyOp op,
                                 std::span<std::uint8_t> output) {
    if (samples.size() != width * height) throw std::logic_error("sample count must be width * height");
    if (output.size() != samples.size()) throw std::logic_error("output must hold one value per sample");
    const std::vector<TapRun> runs = tap_runs(element);
    // Tested before the empty return, so an element without cells is refused for an empty image
    // too.
    if (runs.empty()) throw std::logic_error("structuring element has no cell set");
    if (samples.empty()) return;
    // Row operations per output row: one per tap here; with pyramids up to two per run plus
    // the padding and the levels of one new source row. Without the centre cell a position
    // can lose every tap under `ignore` and then keeps its sample, which no padding expresses.
    std::int64_t taps = 0, pyramid_sources = 0, longest = 1;
    for (const TapRun& run : runs) {
        taps += run.length;
        // A run of 5 is the union of two overlapping spans of 4, and taps counted twice do not
        // change a minimum or maximum. A power of two needs just one span.
        pyramid_sources += std::has_single_bit(static_cast<std::uint64_t>(run.length)) ? 1 : 2;
        longest = std::max(longest, run.length);
    }
    const std::int64_t pyramid_operations =
        pyramid_sources + 1 + std::bit_width(static_cast<std::uint64_t>(longest));
    // The rect, cross and ellipse elements all set this cell, so the test matters for elements
    // built elsewhere.
    const bool has_centre = element.cells[(element.rows / 2) * element.cols + element.cols / 2] != 0;
    // A 5 x 5 rect has 25 taps against 10 + 1 + 3 = 14 operations and takes the pyramids. A 3 x 3
    // rect has 9 against 6 + 1 + 2 = 9 and stays tap by tap.
    if (has_centre && pyramid_operations < taps)
        return morphology_by_row_pyramids(samples, width, height, runs, border, op, output);

    // Tap by tap: the interior combines whole row segments, the frame maps its taps one by one.
    // Interior: the rows and columns where every tap falls inside the image.
    std::int64_t min_dy = 0, max_dy = 0, min_dx = 0, max_dx = 0;
    // The extremes start at 0, so the ranges include the centre even if the element leaves it out.
    for (const TapRun& run : runs) {
        min_dy = std::min(min_dy, run.dy), max_dy = std::max(max_dy, run.dy);
        min_dx = std::min(min_dx, run.dx), max_dx = std::max(max_dx, run.dx + run.length - 1);
    }
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    // With offsets from -2 to 2 and 10 rows, the interior is rows 2 to 7; row_hi is exclusive.
    const std::int64_t row_lo = -min_dy, row_hi = h - max_dy;
    // The clamps keep the range within the row and never reversed. With 3 columns and offsets from
    // -2 to 2, both ends become 2 and the interior is empty.
    const std::int64_t col_lo = std::min(-min_dx, w), col_hi = std::max(w - max_dx, col_lo);

    const U8Kernels& kernels = u8_kernels();
    const std::uint8_t* image = samples.data();
    for_each_row_band(width, height, [&](std::size_t row_begin, std::size_t row_end) {
        for (auto y = static_cast<std::int64_t>(row_begin); y < static_cast<std::int64_t>(row_end); ++y) {
            std::uint8_t* out = output.data() + y * w;
            const bool interior_row = y >= row_lo && y < row_hi && col_lo < col_hi;
            // For a row outside the interior both bounds are w, so the first frame loop covers the
            // whole row and the second does nothing.
            const std::int64_t frame_lo = interior_row ? col_lo : w, frame_hi = interior_row ? col_hi : w;
            if (interior_row)
                combine_interior(image, width, y, col_lo, runs, kernels, op, out + col_lo,
                                 static_cast<std::size_t>(col_hi - col_lo));
            for (std::int64_t x = 0; x < frame_lo; ++x) out[x] = filter_at(image, width, height, y, x, runs, border, op);
            for (std::int64_t x = frame_hi; x < w; ++x) out[x] = filter_at(image, width, height, y, x, runs, border, op);
        }
    });
}

std::expected<MorphologyOptions, ImgprocError> parse_morphology_options(std::string_view shape_word,
                                                                        std::string_view border_word,
                                                                        std::uint64_t ksize) {
    // Lower-cased before the comparison, so the case of the letters does not matter.
    const std::string shape = base::ascii_lower(shape_word);
    // Left unset because each branch below either assigns it or returns.
    KernelShape kernel_shape;
    if (shape == "rect") kernel_shape = KernelShape::rect;
    else if (shape == "ellipse") kernel_shape = KernelShape::ellipse;
    else if (shape == "cross") kernel_shape = KernelShape::cross;
    else return std::unexpected(imgproc_error(messages::morphology_shape));
    const auto border = border_mode_from_word(border_word);
    // Unlike the Gaussian options, these accept `ignore`.
    if (!border) return std::unexpected(imgproc_error(messages::morphology_border));
    // 0 is even and is refused here, which upholds the ksize >= 1 that structuring_element
    // demands.
    if (ksize % 2 == 0) return std::unexpected(imgproc_error(messages::morphology_ksize_odd));
    return MorphologyOptions{kernel_shape, *border, ksize};
}

std::expected<std::vector<std::uint8_t>, ImgprocError> morphology_filter(std::span<const std::uint8_t> samples,
                                                                         std::size_t width,
                                                                         std::size_t height,
                                                                         const MorphologyOptions& options,
                                                                         MorphologyOp op) {
    return vector_result<std::uint8_t>(samples.size(), [&](std::span<std::uint8_t> output) {
        return morphology_filter_into(samples, width, height, options, op, output);
    });
}

std::expected<void, ImgprocError> morphology_filter_into(std::span<const std::uint8_t> samples, std::size_t width,
                                                         std::size_t height, const MorphologyOptions& options,
                                                         MorphologyOp op, std::span<std::uint8_t> output) {
    // An empty image builds no element, so no size limit applies to it.
    if (samples.empty()) return {};
    const std::size_t longest = std::max(width, height);
    // The first test keeps 2 * longest + 1 from wrapping. A 100 x 50 image allows ksize up to 201,
    // and the bound comes before the element is built because that takes ksize * ksize bytes.
    if (longest > (SIZE_MAX - 1) / 2 || options.ksize > 2 * longest + 1)
        return std::unexpected(imgproc_error(messages::morphology_ksize_bound));
    const StructuringElement element = structuring_element(options.shape, options.ksize);
    binary_morphology_pass_into(samples, width, height, element, options.border, op, output);
    return {};
}

}  // namespace vantu::imgproc
