#include "stacking/normalization/reintegration_reference_samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/normalization/gain_offset_kernels.hpp"
#include "stacking/replay/replay_concurrency.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t most_reference_frames = 20;
constexpr std::size_t band_memory_cap = std::size_t{128} << 20;
constexpr std::size_t accumulation_grain = 16384;

float mean_of(std::span<const float> values) {
    float sum = 0.0f;
    for (const float v : values) sum += v;
    return sum / float(values.size());
}

float reference_score(const ReferenceSampleSources& sources, std::size_t frame) {
    const auto weights = sources.integration_weights(frame);
    if (!weights.empty()) return mean_of(weights);
    return 1.0f / mean_of(sources.normalization(frame).gains);
}

// Sums and counts of finite samples per position; counts never exceed the 20 frames.
class SampleMeans {
public:
    explicit SampleMeans(std::size_t positions) : sums_(base::filled_buffer(positions, 0.0f)), counts_(positions, 0) {}

    // Adds the finite samples of `values`, which start at position `first`.
    void add(std::size_t first, std::span<const float> values) {
        platform::parallel_for(values.size(), accumulation_grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) add_one(first + i, values[i]);
        });
    }

    // Adds the bands of several frames, frame by frame at each position.
    void add(std::size_t first, std::span<const std::span<float>> frames, std::size_t length) {
        platform::parallel_for(length, accumulation_grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                for (const auto& frame : frames) add_one(first + i, frame[i]);
        });
    }

    base::Buffer<float> means() && {
        for (std::size_t i = 0; i < sums_.size(); ++i)
            sums_[i] = counts_[i] == 0 ? std::numeric_limits<float>::quiet_NaN() : sums_[i] / float(counts_[i]);
        return std::move(sums_);
    }

private:
    void add_one(std::size_t position, float value) {
        if (!std::isfinite(value)) return;
        sums_[position] += value;
        ++counts_[position];
    }

    base::Buffer<float> sums_;
    std::vector<std::uint16_t> counts_;
};

std::unexpected<StackError> mismatch() {
    return std::unexpected(StackError::normalization("background samples do not match the normalization"));
}

std::expected<void, StackError> check_sources_unchanged(const ReferenceSampleSources& sources,
                                                        std::span<const std::size_t> selected) {
    for (const std::size_t frame : selected)
        if (auto unchanged = sources.check_source_unchanged(frame); !unchanged) return unchanged;
    return {};
}

// The mean of the selected frames' stored samples, normalized run by run with each frame's
// global map; none when some frame's samples cannot be had.
std::expected<std::optional<std::vector<float>>, StackError> mean_of_stored_samples(
    const ReferenceSampleSources& sources, std::span<const std::size_t> selected,
    std::span<const NormalizationMap> global_maps) {
    const auto runs = sources.layout_offsets();
    const std::size_t channels = sources.layout_channels();
    const std::size_t total = runs.empty() ? 0 : runs.back();
    SampleMeans means(total);
    for (std::size_t rank = 0; rank < selected.size(); ++rank) {
        auto samples = sources.read_stored_samples(selected[rank]);
        if (!samples) return std::nullopt;
        const NormalizationMap& map = global_maps[rank];
        if (auto valid = validate_normalization_map(map); !valid) return std::unexpected(valid.error());
        if (!map.is_global()) return std::unexpected(StackError::normalization("normalization map is not global"));
        if (map.channels != channels || samples->size() != total) return mismatch();
        const std::span<float> values = *samples;
        for (std::size_t run = 0; run + 1 < runs.size(); ++run) {
            const std::size_t c = run % channels;
            apply_gain_offset_rows(values.subspan(runs[run], runs[run + 1] - runs[run]),
                                   std::span(map.gains).subspan(c, 1), std::span(map.offsets).subspan(c, 1));
        }
        means.add(0, values);
    }
    const base::Buffer<float> mean = std::move(means).means();
    return std::vector<float>(mean.begin(), mean.end());
}

std::size_t replay_reader_threads() { return replay_read_ahead_limit(platform::worker_count()); }

std::size_t rows_per_band(std::size_t memory_budget, std::size_t width, std::size_t height, std::size_t channels,
                          std::size_t frames) {
    const std::size_t budget = std::min(memory_budget / 2, band_memory_cap);
    const std::size_t row_bytes = 4 * width * channels * frames;
    return std::clamp<std::size_t>(budget / row_bytes, 1, height);
}

// The mean of the selected frames read again band by band, each band normalized with the
// frame's global map, then gathered in layout order.
std::expected<std::vector<float>, StackError> mean_of_registered_bands(const ReferenceSampleSources& sources,
                                                                       std::span<const std::size_t> selected,
                                                                       std::span<const NormalizationMap> global_maps,
                                                                       std::size_t memory_budget) {
    const std::size_t width = sources.reference_width();
    const std::size_t height = sources.reference_height();
    const std::size_t channels = sources.reference_channels();
    for (const NormalizationMap& map : global_maps) {
        if (auto valid = validate_normalization_map(map); !valid) return std::unexpected(valid.error());
        if (map.channels != channels)
            return std::unexpected(StackError::normalization("normalization channel count does not match"));
    }
    SampleMeans means(width * height * channels);
    const auto accumulate = [&](const RegisteredBand& band) -> std::expected<void, StackError> {
        const std::size_t length = band.row_count * width * channels;
        if (band.frames.size() != selected.size() || band.first_row + band.row_count > height)
            throw std::logic_error("a band reader returned a band outside the reference grid");
        for (std::size_t rank = 0; rank < band.frames.size(); ++rank) {
            if (band.frames[rank].size() != length) throw std::logic_error("a band reader returned a short band");
            apply_gain_offset_rows(band.frames[rank], global_maps[rank].gains, global_maps[rank].offsets);
        }
        means.add(band.first_row * width * channels, band.frames, length);
        return {};
    };

    const bool replay = !sources.has_store() || sources.integrates_photosites() ||
                        std::ranges::any_of(selected, [&](std::size_t frame) {
                            return sources.retention(frame) == FrameRetention::not_retained;
                        });
    std::expected<void, StackError> read;
    if (replay) {
        read = sources.read_replayed_bands(selected, replay_reader_threads(), accumulate);
    } else {
        if (auto unchanged = check_sources_unchanged(sources, selected); !unchanged)
            return std::unexpected(unchanged.error());
        read = sources.read_retained_bands(
            selected, rows_per_band(memory_budget, width, height, channels, selected.size()), accumulate);
    }
    if (!read) return std::unexpected(read.error());
    auto mean_image = new_stack_image(width, height, channels, std::move(means).means());
    if (!mean_image) return std::unexpected(mean_image.error());
    return sources.gather_background_samples(*mean_image);
}

}  // namespace

std::vector<std::size_t> rank_reference_frames(const ReferenceSampleSources& sources) {
    const std::size_t count = sources.frame_count();
    std::vector<std::size_t> frames(count);
    std::vector<std::uint32_t> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        frames[i] = i;
        keys[i] = base::total_order_key(reference_score(sources, i));
    }
    std::ranges::stable_sort(frames, [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    frames.resize(std::min(count, most_reference_frames));
    return frames;
}

std::expected<std::vector<float>, StackError> reintegration_reference_samples(const ReferenceSampleSources& sources,
                                                                              std::size_t memory_budget) {
    const std::vector<std::size_t> selected = rank_reference_frames(sources);
    std::vector<NormalizationMap> global_maps;
    global_maps.reserve(selected.size());
    for (const std::size_t frame : selected)
        global_maps.push_back(average_normalization_map_tiles(sources.normalization(frame)));

    const bool samples_everywhere = sources.has_store() && std::ranges::all_of(selected, [&](std::size_t frame) {
                                        return sources.retention(frame) == FrameRetention::samples_kept;
                                    });
    if (samples_everywhere) {
        if (auto unchanged = check_sources_unchanged(sources, selected); !unchanged)
            return std::unexpected(unchanged.error());
        auto stored = mean_of_stored_samples(sources, selected, global_maps);
        if (!stored) return std::unexpected(stored.error());
        if (*stored) return std::move(**stored);
    }
    if (selected.empty()) {
        const auto runs = sources.layout_offsets();
        return std::vector<float>(runs.empty() ? 0 : runs.back(), std::numeric_limits<float>::quiet_NaN());
    }
    return mean_of_registered_bands(sources, selected, global_maps, memory_budget);
}

}  // namespace vantu::stacking
