/*
 * Prepares channels for composition by fitting a black level and a scale to each from an evenly
 * strided sample of the crop region. While the inputs are copied, copy_measuring_coverage already
 * samples a guessed region. Once prepare_composition_channels knows the final crop plan, it reuses
 * those samples if the region is the same, and otherwise the channel is sampled again. Both routes
 * visit the same region pixels in the same order and drop non-finite values, so the levels do not
 * depend on the route.
 */
#include "stacking/color/channel_normalization.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/memory/streaming_copy.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/color/composition_messages.hpp"
#include "stretch/sample_ranks.hpp"

namespace vantu::stacking {
namespace {

// Adds the remainder's one after dividing, so a large `a` cannot overflow as a + b - 1 could; 7
// over 3 gives 3. `b` must not be zero.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Rounded from a single-precision product; for n above 2^24 the product can round past the
// last element, which it then means.
std::size_t percentile_index(float fraction, std::size_t count) {
    // Needs a count of at least 1, or count - 1 wraps. Halves round away from zero: fraction 0.25
    // of 11 values is position 2.5, index 3.
    const float position = fraction * static_cast<float>(count - 1);
    return std::min(static_cast<std::size_t>(std::roundf(position)), count - 1);
}

// Region pixels 0, s, 2s, ... with s = ceil(pixels / max(max_samples, 1)).
std::uint64_t sample_stride(std::uint64_t pixels, std::uint64_t max_samples) {
    // Rounding the stride up keeps the sample count within the limit: 10 pixels with a limit of 4
    // give stride 3 and pixels 0, 3, 6, 9. The outer maximum keeps the stride at 1 for zero
    // pixels, so that callers can divide by it.
    return std::max<std::uint64_t>(ceil_div(pixels, std::max<std::uint64_t>(max_samples, 1)), 1);
}

// The samples at region pixels first ... last - 1 (those at multiples of the stride) into their
// places in `values`, from `pixels`, which holds region pixel `first` at its start.
void take_strided_samples(const float* pixels, std::uint64_t first, std::uint64_t last, std::uint64_t stride,
                          float* values) {
    // `i` numbers the samples of the whole region, so separate pixel ranges fill separate slots
    // and may run in any order. With stride 3 and pixels 4 to 7, i starts at 2 and pixel 6, found
    // at pixels[2], goes to values[2].
    for (std::uint64_t i = ceil_div(first, stride); i * stride < last; ++i) values[i] = pixels[i * stride - first];
}

// Pieces are compacted side by side on the pool, then moved together in order.
void erase_non_finite(std::vector<float>& values) {
    constexpr std::size_t piece = 65536;
    const std::size_t pieces = ceil_div(values.size(), piece);
    // Each task touches only its own piece and returns how many finite values it left, in their
    // old order, at the piece's start.
    const std::vector<std::size_t> kept = platform::parallel_map<std::size_t>(pieces, 1, [&](std::size_t p) {
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(p * piece);
        const auto last = values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), (p + 1) * piece));
        return static_cast<std::size_t>(
            std::remove_if(first, last, [](float value) { return !std::isfinite(value); }) - first);
    });
    std::size_t size = 0;
    for (std::size_t p = 0; p < pieces; ++p) {
        // Nothing moves until a value has been dropped. After that the target lies before the
        // source, which makes the forward copy valid even where they overlap: with 65000 kept in
        // the first piece, the second moves from 65536 to 65000.
        if (size != p * piece) std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(p * piece), kept[p],
                                           values.begin() + static_cast<std::ptrdiff_t>(size));
        size += kept[p];
    }
    values.resize(size);
}

// The grids' samples side by side: each one's moves are serial, so one grid after another
// would leave most of the pool idle through them.
void erase_non_finite_of_each(std::vector<std::vector<float>>& grids) {
    platform::parallel_for(grids.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t g = begin; g < end; ++g) erase_non_finite(grids[g]);
    });
}

}  // namespace

std::vector<std::vector<float>> copy_and_sample_grids(std::span<const std::span<const float>> sources,
                                                     std::span<const std::span<float>> copies,
                                                     std::uint64_t max_samples) {
    if (copies.size() != sources.size()) throw std::logic_error("every grid is copied");
    // The piece arithmetic below takes its length from the first grid alone, so a grid of another
    // size would be read or written out of bounds.
    for (std::size_t g = 0; g < sources.size(); ++g)
        if (copies[g].size() != sources[g].size() || sources[g].size() != sources[0].size())
            throw std::logic_error("grids of one size are copied into copies of that size");
    const std::uint64_t pixels = sources.empty() ? 0 : sources[0].size();
    if (pixels == 0) return std::vector<std::vector<float>>(sources.size());
    const std::uint64_t stride = sample_stride(pixels, max_samples);
    std::vector<std::vector<float>> values = platform::parallel_map<std::vector<float>>(
        sources.size(), 1, [&](std::size_t) { return std::vector<float>(ceil_div(pixels, stride)); });
    // Pieces small enough that the samples are read from the cache the copy's reads just
    // filled; the copy itself streams past it. The grids' pieces share one range, so the
    // workers finish together.
    constexpr std::uint64_t piece = 65536;
    const std::uint64_t grid_pieces = ceil_div(pixels, piece);
    platform::parallel_for(sources.size() * grid_pieces, 1, [&](std::size_t begin, std::size_t end) {
        // The quotient names the grid and the remainder the piece within it. With 100000 pixels a
        // grid has 2 pieces, so p = 3 is grid 1, pixels 65536 to 99999.
        for (std::uint64_t p = begin; p < end; ++p) {
            const std::span<const float> source = sources[p / grid_pieces];
            float* const grid_values = values[p / grid_pieces].data();
            const std::uint64_t first = p % grid_pieces * piece, last = std::min(pixels, first + piece);
            platform::copy_floats_streaming(copies[p / grid_pieces].data() + first, source.data() + first,
                                            last - first);
            take_strided_samples(source.data() + first, first, last, stride, grid_values);
        }
    });
    // Has to wait until all pieces are done, because each sample is written to a fixed slot.
    erase_non_finite_of_each(values);
    return values;
}

RegionSampling::RegionSampling(const CropRegion& region, std::uint64_t max_samples)
    : region(region), stride(sample_stride(region.width * region.height, max_samples)) {}

// Counts slots before non-finite values are dropped, which is the room take_row needs in `values`.
std::uint64_t RegionSampling::count() const { return ceil_div(region.width * region.height, stride); }

void RegionSampling::take_row(std::uint64_t y, const float* samples, float* values) const {
    // Testing y < region.y first keeps the unsigned subtraction from wrapping.
    if (y < region.y || y - region.y >= region.height) return;
    // Pixels are numbered through the whole region, so the stride carries on from row to row. With
    // width 5 and stride 3, the second row covers pixels 5 to 9 and gives 6 and 9, its columns 1
    // and 4.
    const std::uint64_t row_start = (y - region.y) * region.width;
    take_strided_samples(samples + region.x, row_start, row_start + region.width, stride, values);
}

InputMeasurements copy_measuring_coverage(std::span<const ChannelPlane> planes,
                                          std::span<const std::span<float>> copies, const CompositionOptions& options) {
    InputMeasurements measured;
    const std::optional<CropRegion> guess = options.normalization == ColorNormalization::Percentile
                                                ? guessed_crop_region(planes, options.crop)
                                                : std::nullopt;
    // Without a guess region_samples stays empty, which makes fit_percentile_normalization sample
    // for itself where it needs levels.
    if (!guess) {
        measured.coverage = measure_channel_coverage(planes, options.crop, copies);
        return measured;
    }
    const RegionSampling sampling(*guess, options.normalization_samples);
    std::vector<std::vector<float>>& values = measured.region_samples;
    values = platform::parallel_map<std::vector<float>>(planes.size(), 1, [&](std::size_t) {
        return std::vector<float>(sampling.count());
    });
    // Samples are taken from the rows as the coverage measurement passes over them, sparing a
    // second read of the planes. Each channel writes to its own vector.
    measured.coverage = measure_channel_coverage(planes, options.crop, copies,
                                                 [&](std::size_t channel, std::uint64_t y, const float* samples) {
                                                     sampling.take_row(y, samples, values[channel].data());
                                                 });
    erase_non_finite_of_each(values);
    // Kept so that prepare_composition_channels can tell whether the samples belong to the final
    // crop.
    measured.sampled_region = *guess;
    return measured;
}

std::vector<float> sample_channel_values(const ChannelNormalization& channel, const CropPlan& plan,
                                         std::uint64_t max_samples) {
    const std::uint64_t pixels = plan.pixel_count();
    // Also keeps a zero region width from reaching the divisions below.
    if (pixels == 0) return {};
    const std::uint64_t stride = sample_stride(pixels, max_samples);
    std::vector<float> values(ceil_div(pixels, stride));
    // The region position steps by the stride's whole rows and remaining columns, so only a
    // chunk's first sample divides.
    const std::uint64_t region_width = plan.region.width;
    const std::uint64_t stride_rows = stride / region_width, stride_columns = stride % region_width;
    platform::parallel_for(values.size(), 16384, [&](std::size_t begin, std::size_t end) {
        std::uint64_t row = begin * stride / region_width, column = begin * stride % region_width;
        for (std::size_t i = begin; i < end; ++i) {
            values[i] = channel.samples[(plan.region.y + row) * plan.grid_width + plan.region.x + column];
            row += stride_rows;
            column += stride_columns;
            // One correction is enough, since both terms are below the width. With width 10 and
            // stride 23 the step is 2 rows and 3 columns: from pixel 69 at row 6, column 9 it
            // reaches column 12, which becomes row 9, column 2, pixel 92.
            if (column >= region_width) {
                column -= region_width;
                ++row;
            }
        }
    });
    erase_non_finite(values);
    normalize_values(channel, values);
    return values;
}

void normalize_values(const ChannelNormalization& channel, std::span<float> values) {
    // Values of a channel without fitted levels stay raw. The fit depends on this, as it samples
    // the channel before setting the flag.
    if (!channel.normalized) return;
    platform::parallel_for(values.size(), 65536, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) values[i] = channel.value(values[i]);
    });
}

// `values` must not be empty. For an even count the median is the upper of the two middle values,
// not their mean: rank 2 of 4.
PercentileLevels percentile_levels(const std::vector<float>& values, float black_fraction, float white_fraction) {
    const std::size_t ranks[] = {percentile_index(black_fraction, values.size()),
                                 percentile_index(white_fraction, values.size()), values.size() / 2};
    const std::vector<float> levels = stretch::samples_at_ranks(values, ranks);
    return {levels[0], levels[1], levels[2]};
}

std::expected<FittedChannel, StackError> fit_percentile_normalization(std::span<const float> samples,
                                                                      const CompositionOptions& options,
                                                                      const CropPlan& plan,
                                                                      std::vector<float> region_samples) {
    FittedChannel fitted{ChannelNormalization{samples}, {}};
    // Other modes pass the channel through without a fit or level samples.
    if (options.normalization != ColorNormalization::Percentile) return fitted;
    std::vector<float>& values = fitted.level_samples.values;
    // An empty vector means either that nothing was sampled or that no sample was finite; both
    // lead to a fresh sampling, and a second empty result is the error below.
    values = !region_samples.empty() ? std::move(region_samples)
                                     : sample_channel_values(fitted.channel, plan, options.normalization_samples);
    if (values.empty())
        return std::unexpected(StackError::color_composition(std::string(composition_messages::no_finite_samples)));
    const auto [black, white, median] = percentile_levels(values, options.black_percentile, options.white_percentile);
    fitted.level_samples.median = median;
    // A gap whose reciprocal overflows (subnormal) is as unusable as none: its scale would
    // make a sample at black NaN.
    const float scale = 1.0f / (white - black);
    // The negated comparison refuses equal levels, as in a constant channel. Levels 100 and 600
    // pass with a scale of 0.002.
    if (!(black < white) || !std::isfinite(scale))
        return std::unexpected(StackError::color_composition(std::string(composition_messages::no_usable_range)));
    ChannelNormalization& channel = fitted.channel;
    channel.normalized = true;
    channel.black = black;
    channel.scale = scale;
    return fitted;
}

std::expected<PreparedChannels, StackError> prepare_composition_channels(std::span<const NamedChannel> inputs,
                                                                         const CompositionOptions& options,
                                                                         InputMeasurements measured) {
    // The plan comes first because its region decides which pixels the levels are drawn from.
    auto plan = crop_composition_channels(inputs, options.crop, std::move(measured.coverage));
    if (!plan) return std::unexpected(std::move(plan).error());
    PreparedChannels prepared{std::move(*plan), {}, {}};
    // The channels' levels are found side by side; the first failure in input order is reported.
    using Fitted = std::optional<std::expected<FittedChannel, StackError>>;
    std::vector<Fitted> fitted = platform::parallel_map<Fitted>(inputs.size(), 1, [&](std::size_t i) {
        // Samples from a guess that differs from the final region would include pixels outside the
        // crop or miss some inside it. The index test covers the case where none were taken.
        const bool sampled = i < measured.region_samples.size() && measured.sampled_region == prepared.plan.region;
        // Each task moves out only its own channel's samples, so the tasks share no vector element
        // they change.
        std::vector<float> region_samples = sampled ? std::move(measured.region_samples[i]) : std::vector<float>{};
        return Fitted(fit_percentile_normalization(inputs[i].image.samples(), options, prepared.plan,
                                                   std::move(region_samples)));
    });
    for (Fitted& channel : fitted) {
        if (!*channel) return std::unexpected(std::move(*channel).error());
        prepared.channels.push_back((*channel)->channel);
        prepared.level_samples.push_back(std::move((*channel)->level_samples));
    }
    return prepared;
}

}  // namespace vantu::stacking
