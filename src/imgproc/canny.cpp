/*
 * Finds edges in stages that share one grid of states. Bands of rows compute gradients and
 * suppress non-maxima in parallel, writing states and noting the positions of edge samples as
 * seeds. One thread then floods from the seeds into weak neighbours, and a last banded pass turns
 * the states into output samples. The flood must wait for all bands, since it crosses their
 * boundaries.
 */
#include "imgproc/canny.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "imgproc/row_bands.hpp"
#include "imgproc/u8_kernels.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"
#include "platform/memory/thread_scratch.hpp"

namespace vantu::imgproc {
namespace {

constexpr auto weak = static_cast<std::uint8_t>(CannyState::weak);
constexpr auto not_edge = static_cast<std::uint8_t>(CannyState::not_edge);
constexpr auto edge = static_cast<std::uint8_t>(CannyState::edge);

// Sobel derivatives of row y with replicated edges, and the L1 magnitude at mag[1 .. w].
void sobel_row(const std::uint8_t* image, std::size_t w, std::size_t h, std::size_t y, std::int32_t* u,
               std::int32_t* v, std::int32_t* dx, std::int32_t* dy, std::int32_t* mag) {
    // At y == 0 the row above is row 0 itself, and at the last row the row below is that row
    // again.
    const std::uint8_t* a = image + (y == 0 ? 0 : y - 1) * w;
    const std::uint8_t* c = image + y * w;
    const std::uint8_t* b = image + std::min(y + 1, h - 1) * w;
    for (std::size_t x = 0; x < w; ++x) {
        // The vertical half of the Sobel filter: u is the 1 2 1 smoothing that dx differences, v
        // the difference that dy smooths. Beside a vertical step from 0 to 255, u goes from 0 to
        // 1020, so dx is 1020 and dy 0.
        u[x] = a[x] + 2 * c[x] + b[x];
        v[x] = b[x] - a[x];
    }
    // The index x + 1 leaves mag[0] free for the zero left of the image.
    const auto at = [&](std::size_t x, std::size_t left, std::size_t right) {
        dx[x] = u[right] - u[left];
        dy[x] = v[left] + 2 * v[x] + v[right];
        mag[x + 1] = std::abs(dx[x]) + std::abs(dy[x]);
    };
    // The two end columns replicate; the columns between vectorise.
    at(0, 0, std::min<std::size_t>(1, w - 1));
    for (std::size_t x = 1; x + 1 < w; ++x) at(x, x - 1, x + 1);
    // With w == 1 the first call already did the only column, with left and right both 0 and
    // therefore dx == 0.
    if (w > 1) at(w - 1, w - 2, w - 1);
}

}  // namespace

std::vector<std::uint8_t> canny_edges(std::span<const std::uint8_t> samples, std::size_t width,
                                      std::size_t height, std::int32_t low, std::int32_t high) {
    if (samples.size() != width * height) throw std::logic_error("sample count must be width * height");
    // Must come before any row work: with w == 0, w - 1 would wrap and sobel_row would still touch
    // column 0.
    if (width == 0 || height == 0) return {};
    const std::size_t w = width, h = height, stride = w + 2;

    // States on a grid with a one-sample ring that stays not_edge.
    auto state = platform::zeroed_large_vector<std::uint8_t>(stride * (h + 2));
    // The top and bottom ring rows belong to no band, so they are set here; each band sets the two
    // side cells of its own rows.
    std::fill(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(stride), not_edge);
    std::fill(state.end() - static_cast<std::ptrdiff_t>(stride), state.end(), not_edge);
    std::vector<std::size_t> stack;
    std::mutex stack_mutex;
    const U8Kernels& kernels = u8_kernels();

    // Non-maximum suppression band by band, each with its own ring of three magnitude rows
    // (magnitude 0 beyond the image) and the derivatives of the middle one. A band computes
    // the derivatives of the two rows before it again, so bands are at least 32 rows.
    constexpr std::size_t least_band_rows = 32;
    platform::parallel_for(h, least_band_rows, [&](std::size_t row_begin, std::size_t row_end) {
        thread_local platform::ThreadScratch<std::int32_t> scratch;
        // Layout: u and v take w values each, dx and dy three rows of w each, which makes 8 * w,
        // and the magnitudes three rows of stride.
        std::int32_t* const u = scratch.take(8 * w + 3 * stride);
        std::int32_t* const v = u + w;
        std::int32_t* const dx = v + w;
        std::int32_t* const dy = dx + 3 * w;
        std::int32_t* const magnitude = dy + 3 * w;
        // sobel_row writes only mag[1 .. w], so the end cells are cleared once and stay 0 while
        // the slots are reused.
        for (std::size_t k = 0; k < 3; ++k) magnitude[k * stride] = magnitude[k * stride + w + 1] = 0;
        // Adding 3 keeps the remainder non-negative: row -1 goes to slot 2, row 0 to slot 0, row 1
        // to slot 1.
        const auto slot = [](std::int64_t row) { return static_cast<std::size_t>((row + 3) % 3); };  // rows from -1
        const auto fill_row = [&](std::int64_t row) {
            const std::size_t k = slot(row);
            if (row < 0 || row >= static_cast<std::int64_t>(h)) {
                std::fill_n(magnitude + k * stride, stride, 0);
                return;
            }
            sobel_row(samples.data(), w, h, static_cast<std::size_t>(row), u, v, dx + k * w, dy + k * w,
                      magnitude + k * stride);
        };
        // The loop only fetches row + 1, so the row before the band and its first row must be
        // there already. Each later fill overwrites the slot of row - 2, which is no longer
        // needed.
        fill_row(static_cast<std::int64_t>(row_begin) - 1);
        fill_row(static_cast<std::int64_t>(row_begin));
        std::vector<std::size_t> seeds;
        for (std::size_t y = row_begin; y < row_end; ++y) {
            const auto row = static_cast<std::int64_t>(y);
            fill_row(row + 1);
            // The + 1 skips the left zero cell, so indices -1 and w of these three pointers are
            // valid and read 0.
            const std::int32_t* above = magnitude + slot(row - 1) * stride + 1;
            const std::int32_t* here = magnitude + slot(row) * stride + 1;
            const std::int32_t* below = magnitude + slot(row + 1) * stride + 1;
            const std::int32_t* gxs = dx + slot(row) * w;
            const std::int32_t* gys = dy + slot(row) * w;
            // Grid rows are shifted by one for the ring. A band writes only its own state rows, so
            // these writes need no lock.
            std::uint8_t* states = state.data() + (y + 1) * stride;
            states[0] = not_edge;
            states[w + 1] = not_edge;
            kernels.canny_suppress_row(above, here, below, gxs, gys, states + 1, w, low, high);
            // The search resumes one past each hit; after a hit in the last column the remaining
            // length is 0 and memchr returns null.
            for (auto* p = states + 1; (p = static_cast<std::uint8_t*>(std::memchr(p, edge, states + w + 1 - p)));
                 ++p)
                seeds.push_back(static_cast<std::size_t>(p - state.data()));
        }
        // Hysteresis reaches the same edges from its seeds in any order.
        const std::lock_guard lock(stack_mutex);
        stack.insert(stack.end(), seeds.begin(), seeds.end());
    });

    const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(stride);
    // Offsets to the eight neighbours in the grid; for w == 4 the stride is 6 and they are -7, -6,
    // -5, -1, 1, 5, 6, 7. The ring keeps each of them inside the grid for an image sample.
    const std::ptrdiff_t neighbours[8] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
    while (!stack.empty()) {
        const std::size_t p = stack.back();
        stack.pop_back();
        for (std::ptrdiff_t offset : neighbours) {
            const std::size_t q = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(p) + offset);
            if (state[q] == weak) {
                // Changed before the push, so a sample enters the stack at most once and the loop
                // ends.
                state[q] = edge;
                stack.push_back(q);
            }
        }
    }

    auto output = platform::zeroed_large_vector<std::uint8_t>(w * h);
    for_each_row_band(w, h, [&](std::size_t row_begin, std::size_t row_end) {
        // After hysteresis every state is weak, not_edge or edge.
        for (std::size_t y = row_begin; y < row_end; ++y)
            kernels.binarize_above(state.data() + (y + 1) * stride + 1, output.data() + y * w, w, not_edge);
    });
    return output;
}

}  // namespace vantu::imgproc
