/*
 * Replaces outlying samples with the median of their 3 x 3 neighbourhood. The entry point checks
 * the sizes and splits the interior rows into bands on the thread pool, each band reusing its own
 * nine scratch rows. Bands read the shared source and write separate destination rows, so they
 * need no locks and their order does not matter.
 */
#include "stars/measure/hot_pixel_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/threads/thread_pool.hpp"

namespace vantu::stars {
namespace {

// The median-of-nine exchange network; after it position 4 holds the median.
constexpr std::pair<int, int> median_network[] = {{1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2},
                                                  {4, 5}, {7, 8}, {0, 3}, {5, 8}, {4, 7}, {3, 6}, {1, 4},
                                                  {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};

// Nine scratch rows, one per neighbourhood position (row-major), each network step applied
// to whole rows at once so the loops vectorise.
void filter_row(const std::uint16_t* source, std::uint16_t* destination, std::size_t width, std::size_t y,
                double threshold, std::array<std::vector<std::uint16_t>, 9>& rows) {
    const std::size_t n = width - 2;
    for (std::size_t r = 0; r < 3; ++r) {
        const std::uint16_t* line = source + (y - 1 + r) * width;
        // Shifting by c lines the neighbours up: index x of all nine rows belongs to the sample in
        // column x + 1, and row 4 (r = 1, c = 1) is that sample itself.
        for (std::size_t c = 0; c < 3; ++c) std::copy_n(line + c, n, rows[r * 3 + c].data());
    }
    for (const auto& [a, b] : median_network) {
        std::uint16_t* low = rows[std::size_t(a)].data();
        std::uint16_t* high = rows[std::size_t(b)].data();
        for (std::size_t x = 0; x < n; ++x) {
            // Both results are taken before either row is overwritten. The smaller goes to the
            // pair's first position, even when that is the higher number: {4, 2} leaves it in row
            // 4.
            const std::uint16_t smaller = std::min(low[x], high[x]), larger = std::max(low[x], high[x]);
            low[x] = smaller;
            high[x] = larger;
        }
    }
    const std::uint16_t* median = rows[4].data();
    const std::uint16_t* centre = source + y * width + 1;
    std::uint16_t* out = destination + y * width + 1;
    for (std::size_t x = 0; x < n; ++x)
        if (std::fabs(double(centre[x]) - double(median[x])) > threshold) out[x] = median[x];
}

}  // namespace

void median3x3_hot_pixel_filter(std::span<const std::uint16_t> source, std::span<std::uint16_t> destination,
                                std::size_t width, std::size_t height, double threshold) {
    if (source.size() != width * height || destination.size() != source.size())
        throw std::logic_error("hot-pixel filter frames must hold width * height samples");
    // Without an interior there is nothing to filter, and the unsigned width - 2 and height - 2
    // below would wrap around.
    if (width < 3 || height < 3) return;
    platform::parallel_for(height - 2, 1, [&](std::size_t begin, std::size_t end) {
        std::array<std::vector<std::uint16_t>, 9> rows;
        for (auto& row : rows) row.resize(width - 2);
        for (std::size_t i = begin; i < end; ++i)
            filter_row(source.data(), destination.data(), width, i + 1, threshold, rows);
    });
}

}  // namespace vantu::stars
