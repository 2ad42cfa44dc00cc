/*
 * Checks structuring elements, the binary erode and dilate pass, and the option and size limits of
 * the morphology filter. Elements are compared as rows of 0 and 1 characters. The pass is compared
 * with reference_pass, a direct loop over every pixel and every element cell that shares
 * border_index with the library, so the mapping of outside coordinates is taken as given there.
 * The last test follows options from the parser into morphology_filter, where the size is held
 * against the image.
 */
#include "imgproc/morphology.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vantu::imgproc {
namespace {

// Reads the cells row by row, cell (i, k) at i * cols + k, and turns them into text so that a
// failed comparison prints the shape.
std::vector<std::string> element_rows(const StructuringElement& element) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < element.rows; ++i) {
        std::string row;
        for (std::size_t k = 0; k < element.cols; ++k) row += element.cells[i * element.cols + k] ? '1' : '0';
        rows.push_back(row);
    }
    return rows;
}

TEST(StructuringElement, EllipseTable) {
    using Rows = std::vector<std::string>;
    EXPECT_EQ(element_rows(structuring_element(KernelShape::ellipse, 1)), (Rows{"1"}));
    EXPECT_EQ(element_rows(structuring_element(KernelShape::ellipse, 3)), (Rows{"010", "111", "010"}));
    EXPECT_EQ(element_rows(structuring_element(KernelShape::ellipse, 5)),
              (Rows{"00100", "11111", "11111", "11111", "00100"}));
    EXPECT_EQ(element_rows(structuring_element(KernelShape::ellipse, 7)),
              (Rows{"0001000", "0111110", "1111111", "1111111", "1111111", "0111110", "0001000"}));
    EXPECT_EQ(element_rows(structuring_element(KernelShape::ellipse, 9)),
              (Rows{"000010000", "011111110", "011111110", "111111111", "111111111", "111111111", "011111110",
                    "011111110", "000010000"}));
    // An even size has no true middle, so the arms cross at index 4 / 2 = 2, the same anchor that
    // reference_pass subtracts as rows / 2 and cols / 2.
    EXPECT_EQ(element_rows(structuring_element(KernelShape::cross, 4)), (Rows{"0010", "0010", "1111", "0010"}));
    // Size 0 throws instead of returning an error value, so callers must rule it out beforehand.
    EXPECT_THROW(structuring_element(KernelShape::rect, 0), std::logic_error);
}

// Per-position statement of the pass, for elements the shapes cannot make.
std::vector<std::uint8_t> reference_pass(const std::vector<std::uint8_t>& image, std::size_t w, std::size_t h,
                                         const StructuringElement& e, BorderMode border, MorphologyOp op) {
    std::vector<std::uint8_t> out(image.size());
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // Samples are 0 to 255, so -1 can mark that no cell has contributed yet.
            int value = -1;
            for (std::size_t i = 0; i < e.rows; ++i)
                for (std::size_t k = 0; k < e.cols; ++k) {
                    if (!e.cells[i * e.cols + k]) continue;
                    // The subtraction is done on signed values because it may go below zero: y =
                    // 0, i = 0 and 3 rows give -1, where std::size_t would wrap to a huge index.
                    auto yy = static_cast<std::int64_t>(y + i) - static_cast<std::int64_t>(e.rows / 2);
                    auto xx = static_cast<std::int64_t>(x + k) - static_cast<std::int64_t>(e.cols / 2);
                    const bool outside = yy < 0 || xx < 0 || yy >= std::int64_t(h) || xx >= std::int64_t(w);
                    // Under the ignore border an outside cell drops out of the minimum or maximum;
                    // the other borders remap each axis on its own below.
                    if (outside && border == BorderMode::ignore) continue;
                    if (yy < 0 || yy >= std::int64_t(h)) yy = std::int64_t(border_index(yy, h, border));
                    if (xx < 0 || xx >= std::int64_t(w)) xx = std::int64_t(border_index(xx, w, border));
                    const int s = image[yy * w + xx];
                    value = value < 0 ? s : op == MorphologyOp::erode ? std::min(value, s) : std::max(value, s);
                }
            // A pixel that no cell reached keeps its input value. It happens for the ring element
            // on a 1x1 image with the ignore border: the one cell that lands inside is the empty
            // centre.
            out[y * w + x] = static_cast<std::uint8_t>(value < 0 ? image[y * w + x] : value);
        }
    return out;
}

TEST(BinaryMorphologyPass, GeneralElementsMatchThePerPositionRule) {
    // No centre cell, gaps within rows, even sizes, elements larger than the image.
    StructuringElement ring{{1, 0, 1, 0, 0, 0, 1, 1, 0}, 3, 3};
    StructuringElement wide{{1, 1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 1}, 2, 6};
    StructuringElement gapped{{1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1}, 3, 8};
    std::uint32_t state = 5;
    // The smaller images are exceeded by the 23-wide ellipse on one or both axes, so a window can
    // hang over two opposite edges at once.
    for (std::size_t w : {1u, 2u, 5u, 40u, 130u})
        for (std::size_t h : {1u, 3u, 9u, 140u}) {
            std::vector<std::uint8_t> image(w * h);
            // Unsigned arithmetic wraps modulo 2^32 by definition, which makes the sequence the
            // same everywhere. The top byte is used because the low bits of such a generator
            // repeat after short periods.
            for (auto& v : image) v = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
            for (const auto& e : {ring, wide, gapped, structuring_element(KernelShape::rect, 11),
                                  structuring_element(KernelShape::ellipse, 6), structuring_element(KernelShape::cross, 4),
                                  structuring_element(KernelShape::ellipse, 23)})
                for (BorderMode border :
                     {BorderMode::ignore, BorderMode::replicate, BorderMode::reflect, BorderMode::reflect101})
                    for (MorphologyOp op : {MorphologyOp::erode, MorphologyOp::dilate})
                        ASSERT_EQ(binary_morphology_pass(image, w, h, e, border, op),
                                  reference_pass(image, w, h, e, border, op))
                            << w << "x" << h << " border " << int(border) << " op " << int(op);
        }
}

TEST(MorphologyOptions, CheckedInOrderAndBounded) {
    // All three arguments are wrong and the shape is reported; the following cases put one more
    // argument right each time to reveal the next check.
    EXPECT_EQ(parse_morphology_options("disk", "nope", 4).error().message, messages::morphology_shape);
    EXPECT_EQ(parse_morphology_options("", "ignore", 3).error().message, messages::morphology_shape);
    EXPECT_EQ(parse_morphology_options("ELLIPSE", "nope", 4).error().message, messages::morphology_border);
    // Zero is refused here, whereas the Gaussian options accept it.
    EXPECT_EQ(parse_morphology_options("Cross", "Reflect101", 0).error().message, messages::morphology_ksize_odd);
    const auto options = parse_morphology_options("rect", "IGNORE", 7);
    ASSERT_TRUE(options);
    const std::vector<std::uint8_t> image(3 * 2, 9);
    // The parser does not know the image, so the upper limit is applied by the filter: for 3x2,
    // size 7 passes and the next odd size, 9, does not.
    EXPECT_TRUE(morphology_filter(image, 3, 2, *options, MorphologyOp::erode));
    // Editing a copy of valid options gets sizes to the filter without another trip through the
    // parser.
    auto too_large = *options;
    too_large.ksize = 9;
    EXPECT_EQ(morphology_filter(image, 3, 2, too_large, MorphologyOp::erode).error().message,
              messages::morphology_ksize_bound);
    // With 2^64 - 1, adding even 1 to the size wraps to 0, so the limit must hold without such
    // arithmetic on it.
    too_large.ksize = ~std::uint64_t{0};
    EXPECT_EQ(morphology_filter(image, 3, 2, too_large, MorphologyOp::dilate).error().message,
              messages::morphology_ksize_bound);
    // An empty image builds no element at all.
    EXPECT_TRUE(morphology_filter({}, 0, 0, too_large, MorphologyOp::dilate)->empty());
}

}  // namespace
}  // namespace vantu::imgproc
