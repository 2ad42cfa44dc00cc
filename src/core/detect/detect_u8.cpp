// The 8-bit driver: histogram tile statistics and byte signal rows; a pixel weighs
// signal / 255, so fluxes and peaks are in units of full scale.
#include <immintrin.h>

#include <cstring>
#include <vector>

#include "core/detect/detect.hpp"
#include "core/detect/detect_invariants.hpp"
#include "core/detect/detect_regions.hpp"
#include "core/detect/detect_tiles.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::core {
namespace {

// A difference d (0..255) is signal when sigma * noise < d; being monotone in d, that is
// d >= the smallest passing byte, or never (256).
std::vector<std::uint16_t> smallest_signal_bytes(const ByteTileStats& stats, float sigma) {
    std::vector<std::uint16_t> smallest(stats.noises.size());
    for (std::size_t t = 0; t < smallest.size(); ++t) {
        const float threshold = sigma * stats.noises[t];
        std::uint16_t d = 0;
        while (d < 256 && !(threshold < float(d))) ++d;
        smallest[t] = d;
    }
    return smallest;
}

// One row, tile column by tile column: diff = p - b saturating at 0, kept where it reaches
// the tile's smallest signal byte. 16 bytes at a time with SSE2's saturating arithmetic.
void threshold_byte_row(const std::uint8_t* row, std::uint8_t* out, const TileGrid& grid,
                        const std::uint8_t* backgrounds, const std::uint16_t* smallest) {
    for (std::size_t tx = 0; tx < grid.across; ++tx) {
        const std::size_t begin = grid.column_begin(tx);
        const std::size_t end = grid.column_end(tx);
        if (smallest[tx] > 255) {
            std::memset(out + begin, 0, end - begin);
            continue;
        }
        const std::uint8_t background = backgrounds[tx];
        const std::uint8_t least = std::uint8_t(smallest[tx]);
        const __m128i background_lanes = _mm_set1_epi8(char(background));
        const __m128i least_lanes = _mm_set1_epi8(char(least));
        std::size_t i = begin;
        for (; end - i >= 16; i += 16) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            const __m128i diff = _mm_subs_epu8(p, background_lanes);
            const __m128i keep = _mm_cmpeq_epi8(_mm_max_epu8(diff, least_lanes), diff);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(keep, diff));
        }
        for (; i < end; ++i) {
            const std::uint8_t diff = row[i] > background ? std::uint8_t(row[i] - background) : 0;
            out[i] = diff >= least ? diff : 0;
        }
    }
}

}  // namespace

StarList detect_stars_core_u8(std::span<const std::uint8_t> pixels, std::uint32_t width,
                              std::uint32_t height, const DetectOptions& options) {
    check_driver_call(pixels.size(), width, height, options);
    const TileGrid grid(width, height, options.tile_size);
    const ByteTileStats stats = measure_byte_tiles(pixels, grid);
    const std::vector<std::uint16_t> smallest = smallest_signal_bytes(stats, options.sigma);

    constexpr std::size_t rows_per_task = 8;
    SignalBits bits(width, height);
    platform::parallel_for(height, rows_per_task, [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint8_t> row(width);
        for (std::size_t y = begin; y < end; ++y) {
            const std::size_t tiles = (y / grid.tile_size) * grid.across;
            threshold_byte_row(pixels.data() + y * width, row.data(), grid,
                               stats.backgrounds.data() + tiles, smallest.data() + tiles);
            bits.mark_row(std::uint32_t(y), std::span<const std::uint8_t>(row));
        }
    });

    // The row kernel's saturating difference, for a pixel whose bit says it passed.
    const TileOfPixel tile_of(grid);
    const auto signal_at = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t t = tile_of(x, y);
        const std::uint8_t p = pixels[std::size_t(y) * width + x], b = stats.backgrounds[t];
        return std::uint8_t(p > b ? p - b : 0);
    };
    const auto prefetch = [&](std::uint32_t x, std::uint32_t y) {
        _mm_prefetch(reinterpret_cast<const char*>(pixels.data() + std::size_t(y) * width + x), _MM_HINT_T0);
    };
    return find_stars_in_signal<std::uint8_t>(
        bits, width, height, options, signal_at, [](std::uint8_t value) { return float(value) / 255.0f; }, prefetch);
}

}  // namespace vantu::core
