#include "stacking/replay/retained_band_source.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/path_display.hpp"
#include "platform/files/readable_file.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t block_bytes = 1 << 20;
// Slots whose file stays open between bands: reopening every frame for every band costs
// thousands of opens on a large stack. At most a quarter of the process's descriptor limit, so
// that the caller's own files and a low limit leave room; the other slots reopen per band.
std::size_t most_open_files() {
    constexpr std::size_t most = 256;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
    return std::min<std::size_t>(most, limit.rlim_cur / 4);
}

StackError read_back_error(std::size_t frame, const std::filesystem::path& path, const std::string& cause) {
    return StackError::stacking("cannot read admitted frame " + std::to_string(frame + 1) + " back from " +
                                base::display_path(path) + ": " + cause);
}

}  // namespace

RetainedBandSource::RetainedBandSource(const RetainedFrameStore& store, BatchShape shape,
                                       std::vector<std::size_t> frames, std::vector<NormalizationMap> maps)
    : store_(store), shape_(shape), frames_(std::move(frames)), maps_(std::move(maps)) {
    if (frames_.size() != maps_.size()) throw std::logic_error("every band slot has its normalization");
    columns_.reserve(maps_.size());
    for (const NormalizationMap& map : maps_) {
        columns_.push_back(normalization_map_axis_weights(map, 0, shape_.width));
        identity_.push_back(map.is_identity());
    }
    open_files_.resize(std::min(frames_.size(), most_open_files()));
}

std::expected<void, StackError> RetainedBandSource::read_rows(std::size_t slot, std::size_t first_row,
                                                              std::span<float> samples) {
    const std::size_t frame = frames_.at(slot);
    const std::filesystem::path path = store_.frame_path(frame);
    // One slot is read by one task at a time, so its kept file needs no lock.
    std::optional<platform::ReadableFile> unkept;
    std::optional<platform::ReadableFile>& file = slot < open_files_.size() ? open_files_[slot] : unkept;
    if (!file) {
        auto opened = platform::ReadableFile::open(path);
        if (!opened) return std::unexpected(read_back_error(frame, path, opened.error().message()));
        file.emplace(std::move(*opened));
    }
    std::array<std::uint64_t, 3> header;
    const auto got = file->read_at(0, std::as_writable_bytes(std::span(header)));
    if (!got) return std::unexpected(read_back_error(frame, path, got.error().message()));
    if (*got != sizeof header) return std::unexpected(read_back_error(frame, path, "failed to fill whole buffer"));
    const auto size = file->size();
    if (!size) return std::unexpected(read_back_error(frame, path, size.error().message()));

    const std::uint64_t row_samples = std::uint64_t{shape_.width} * shape_.channels;
    const std::uint64_t row_bytes = 4 * row_samples;
    const std::size_t rows = row_samples == 0 ? 0 : samples.size() / row_samples;
    const bool fits = header == std::array<std::uint64_t, 3>{shape_.width, shape_.height, shape_.channels} &&
                      *size == sizeof header + shape_.height * row_bytes && row_samples != 0 &&
                      samples.size() % row_samples == 0 && first_row <= shape_.height &&
                      rows <= shape_.height - first_row;
    if (!fits) return std::unexpected(read_back_error(frame, path, "it does not match the stack's shape"));

    // Bands are read in order, one band's rows after the other: the next band's rows are asked
    // for now, so that rows the page cache lost arrive while this band is integrated.
    const std::size_t next_rows = std::min<std::size_t>(rows, shape_.height - first_row - rows);
    if (next_rows != 0) file->prefetch(sizeof header + (first_row + rows) * row_bytes, next_rows * row_bytes);
    const std::size_t rows_per_block = std::max<std::uint64_t>(block_bytes / row_bytes, 1);
    NormalizationRowCache cache;
    for (std::size_t done = 0; done < rows; done += rows_per_block) {
        const std::size_t count = std::min(rows_per_block, rows - done);
        const std::span<float> block = samples.subspan(done * row_samples, count * row_samples);
        const auto read = file->read_at(sizeof header + (first_row + done) * row_bytes, std::as_writable_bytes(block));
        if (!read) return std::unexpected(read_back_error(frame, path, read.error().message()));
        if (*read != block.size_bytes())
            return std::unexpected(read_back_error(frame, path, "failed to fill whole buffer"));
        // An identity map would only turn -0 into +0, which no result of the passes tells apart.
        if (!identity_[slot]) apply_local_normalization_rows(columns_[slot], cache, block, first_row + done);
    }
    return {};
}

}  // namespace vantu::stacking
