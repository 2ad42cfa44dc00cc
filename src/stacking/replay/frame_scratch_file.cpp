/*
 * Writes one new file, header words first and samples after them, and deletes it again when a
 * write, the flush or the close fails. Creation stands outside that cleanup, so a path that could
 * not be created is never removed.
 */
#include "stacking/replay/frame_scratch_file.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <vector>

#include "base/buffered_writer.hpp"
#include "base/files/exclusive_file.hpp"
#include "base/result.hpp"

namespace vantu::stacking {
namespace {

// Words and floats go out as their bytes in memory, so the layout is little-endian only on such a
// host.
static_assert(std::endian::native == std::endian::little, "scratch files are written in host order");

constexpr std::size_t write_buffer_bytes = 4 << 20;
// 2^18 floats are 1 MiB, a quarter of the write buffer. 600,000 samples go out as blocks of
// 262,144, 262,144 and 75,712.
constexpr std::size_t conversion_block_samples = 1 << 18;

std::expected<void, std::error_code> write_contents(base::ExclusiveFile& file, std::span<const std::uint64_t> header,
                                                    std::span<const float> samples, bool raw) {
    base::BufferedWriter writer(file, write_buffer_bytes);
    VANTU_TRY(writer.write(std::as_bytes(header)));
    std::vector<float> block;
    for (std::size_t first = 0; first < samples.size(); first += conversion_block_samples) {
        const std::span<const float> part =
            samples.subspan(first, std::min(conversion_block_samples, samples.size() - first));
        if (raw) {
            VANTU_TRY(writer.write(std::as_bytes(part)));
            continue;
        }
        block.assign(part.begin(), part.end());
        // Negative zero compares equal to zero, so the assignment clears just its sign; NaN fails
        // the test and stays.
        for (float& v : block)
            if (v == 0.0f) v = 0.0f;
        VANTU_TRY(writer.write(std::as_bytes(std::span<const float>(block))));
    }
    // Flushing comes before closing so that buffered bytes reach the file, and the close error
    // counts as a failed write.
    VANTU_TRY(writer.flush());
    return file.close();
}

}  // namespace

std::expected<void, std::error_code> write_frame_scratch_file(const std::filesystem::path& path,
                                                              std::span<const std::uint64_t> header,
                                                              std::span<const float> samples, bool raw) {
    base::ExclusiveFile file = VANTU_TRY(base::ExclusiveFile::create(path));
    auto written = write_contents(file, header, samples, raw);
    if (!written) {
        // A failed removal is ignored so the caller gets the write error.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return written;
}

}  // namespace vantu::stacking
