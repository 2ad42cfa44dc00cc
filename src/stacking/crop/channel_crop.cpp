#include "stacking/crop/channel_crop.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/robust_stats.hpp"
#include "platform/memory/streaming_copy.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/crop/inscribed_rectangle.hpp"

namespace vantu::stacking {
namespace {

std::unexpected<StackError> refusal(std::string text) {
    return std::unexpected(StackError::color_composition(std::move(text)));
}

std::optional<StackError> check_channels(std::span<const ChannelPlane> channels) {
    if (channels.empty()) return StackError::color_composition("at least one channel is required");
    const std::uint64_t width = channels[0].width, height = channels[0].height;
    for (const ChannelPlane& channel : channels) {
        if (channel.width != width || channel.height != height)
            return StackError::color_composition(channel.name + " dimensions " + std::to_string(channel.width) + "x" +
                                                 std::to_string(channel.height) + " do not match " +
                                                 std::to_string(width) + "x" + std::to_string(height));
        if (channel.samples_per_pixel != 1 && channel.samples_per_pixel != 3)
            return StackError::color_composition(channel.name + " must have one or three samples per pixel");
        // A grid too large to count is a count mismatch as well.
        const unsigned __int128 expected =
            static_cast<unsigned __int128>(channel.samples_per_pixel) * width * height;
        if (expected != channel.samples.size()) {
            const std::string expected_text =
                expected > std::numeric_limits<std::uint64_t>::max() ? std::string("more than 2^64")
                                                                      : std::to_string(static_cast<std::uint64_t>(expected));
            return StackError::color_composition(channel.name + " has " + std::to_string(channel.samples.size()) +
                                                 " samples; expected " + expected_text);
        }
    }
    return std::nullopt;
}

// Whether pixel x has every sample finite (a test that vectorises: false for NaN and both
// infinities).
template <std::uint64_t samples_per_pixel>
bool pixel_covered(const float* samples, std::uint64_t x) {
    bool finite = true;
    for (std::uint64_t s = 0; s < samples_per_pixel; ++s)
        finite &= std::fabs(samples[x * samples_per_pixel + s]) <= std::numeric_limits<float>::max();
    return finite;
}

// How a channel's row of coverage enters the row of pixels every channel covers.
enum class CommonUpdate { none, first, narrow };

// The covered pixels of a row counted; common[x] becomes whether pixel x is covered for the
// first channel, and keeps it only where it is covered for the others. Counts are summed in
// 32 bits, the width of the test's lanes, a block of columns at a time.
template <std::uint64_t samples_per_pixel, CommonUpdate update>
std::uint64_t mark_covered_row(const float* __restrict samples, std::uint64_t width, std::uint8_t* __restrict common) {
    constexpr std::uint64_t block = std::uint64_t{1} << 30;
    std::uint64_t count = 0;
    for (std::uint64_t first = 0; first < width; first += block) {
        const std::uint64_t end = std::min(width, first + block);
        std::uint32_t block_count = 0;
        for (std::uint64_t x = first; x < end; ++x) {
            const bool finite = pixel_covered<samples_per_pixel>(samples, x);
            block_count += finite;
            if constexpr (update == CommonUpdate::first) common[x] = finite;
            if constexpr (update == CommonUpdate::narrow) common[x] &= static_cast<std::uint8_t>(finite);
        }
        count += block_count;
    }
    return count;
}

// The extent of a channel's row y, of which `count` pixels are covered.
template <std::uint64_t samples_per_pixel>
CoveredExtent channel_row_extent(const float* samples, std::uint64_t width, std::uint64_t y, std::uint64_t count) {
    if (count == 0) return {};
    std::uint64_t first = 0, last = width - 1;
    while (!pixel_covered<samples_per_pixel>(samples, first)) ++first;
    while (!pixel_covered<samples_per_pixel>(samples, last)) --last;
    return {count, first, last, y, y};
}

// A channel's row marked into the common row, and its extent.
template <std::uint64_t samples_per_pixel>
CoveredExtent mark_channel_row(const float* samples, std::uint64_t width, std::uint64_t y, std::uint8_t* common,
                               CommonUpdate update) {
    std::uint64_t count = 0;
    switch (update) {
        case CommonUpdate::none: count = mark_covered_row<samples_per_pixel, CommonUpdate::none>(samples, width, common); break;
        case CommonUpdate::first: count = mark_covered_row<samples_per_pixel, CommonUpdate::first>(samples, width, common); break;
        case CommonUpdate::narrow: count = mark_covered_row<samples_per_pixel, CommonUpdate::narrow>(samples, width, common); break;
    }
    return channel_row_extent<samples_per_pixel>(samples, width, y, count);
}

// A row's bytes of 0 and 1 as bits, byte x into bit x % 64 of word x / 64; the bits past the
// width are clear.
void pack_row_bits(const std::uint8_t* bytes, std::uint64_t width, std::uint64_t* bits) {
    constexpr std::uint64_t gather_low_bits = 0x0102040810204080ull;  // byte i's low bit to bit 56 + i
    std::uint64_t word = 0;
    for (; (word + 1) * 64 <= width; ++word) {
        std::uint64_t packed = 0;
        for (std::uint64_t group = 0; group < 8; ++group) {
            std::uint64_t eight;
            std::memcpy(&eight, bytes + word * 64 + group * 8, 8);
            packed |= ((eight * gather_low_bits) >> 56) << (group * 8);
        }
        bits[word] = packed;
    }
    if (word * 64 == width) return;
    std::uint64_t packed = 0;
    for (std::uint64_t x = word * 64; x < width; ++x) packed |= static_cast<std::uint64_t>(bytes[x]) << (x % 64);
    bits[word] = packed;
}

// The extent of the set bits of row y.
CoveredExtent bit_row_extent(const std::uint64_t* bits, std::uint64_t width, std::uint64_t y) {
    const std::uint64_t words = pixel_mask_row_words(width);
    CoveredExtent extent;
    for (std::uint64_t word = 0; word < words; ++word) {
        if (bits[word] == 0) continue;
        extent.count += static_cast<std::uint64_t>(std::popcount(bits[word]));
        extent.min_x = std::min<std::uint64_t>(extent.min_x, word * 64 + std::countr_zero(bits[word]));
        extent.max_x = word * 64 + 63 - std::countl_zero(bits[word]);
    }
    if (extent.count != 0) extent.min_y = extent.max_y = y;
    return extent;
}

// Per row, each channel's extent and then, when `common` is given, the extent of the row of
// pixels every channel covers, which is also stored in `common` as bits. A channel with a copy
// is copied a row at a time, streamed past the cache, and its row marked from the source the
// copy just read into it.
std::vector<CoveredExtent> row_extents(std::span<const ChannelPlane> channels, std::span<const std::span<float>> copies,
                                       CopiedRow copied_row, std::uint64_t width, std::uint64_t height,
                                       std::uint64_t* common) {
    const std::size_t per_row = channels.size() + (common != nullptr ? 1 : 0);
    std::vector<CoveredExtent> extents(height * per_row);
    platform::parallel_for(height, 1, [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint8_t> common_row(common != nullptr ? width : 0);
        for (std::size_t y = begin; y < end; ++y) {
            CoveredExtent* row = extents.data() + y * per_row;
            for (std::size_t c = 0; c < channels.size(); ++c) {
                const ChannelPlane& channel = channels[c];
                const std::uint64_t row_samples = width * channel.samples_per_pixel;
                const float* samples = channel.samples.data() + y * row_samples;
                if (!copies.empty()) {
                    platform::copy_floats_streaming(copies[c].data() + y * row_samples, samples, row_samples);
                    copied_row(c, y, samples);
                }
                const CommonUpdate update =
                    common == nullptr ? CommonUpdate::none : (c == 0 ? CommonUpdate::first : CommonUpdate::narrow);
                row[c] = channel.samples_per_pixel == 1
                             ? mark_channel_row<1>(samples, width, y, common_row.data(), update)
                             : mark_channel_row<3>(samples, width, y, common_row.data(), update);
            }
            if (common != nullptr) {
                std::uint64_t* bits = common + y * pixel_mask_row_words(width);
                pack_row_bits(common_row.data(), width, bits);
                row[channels.size()] = bit_row_extent(bits, width, y);
            }
        }
    });
    return extents;
}

// The first and last pixel of a row that are covered when looked for at most `reach` pixels
// in from either end, or none.
template <std::uint64_t samples_per_pixel>
std::optional<std::pair<std::uint64_t, std::uint64_t>> covered_row_ends(const float* samples, std::uint64_t width,
                                                                        std::uint64_t reach) {
    std::uint64_t first = 0, last = width - 1;
    while (first < reach && !pixel_covered<samples_per_pixel>(samples, first)) ++first;
    while (width - 1 - last < reach && !pixel_covered<samples_per_pixel>(samples, last)) --last;
    if (first == reach || width - 1 - last == reach || first > last) return std::nullopt;
    return std::pair{first, last};
}

// Bits first ... last of a mask row set, the others clear.
void set_row_run(std::uint64_t* bits, std::uint64_t words, std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t word = 0; word < words; ++word) {
        const std::uint64_t begin = std::max(first, word * 64), end = std::min(last + 1, word * 64 + 64);
        if (begin >= end) {
            bits[word] = 0;
            continue;
        }
        const std::uint64_t run = end - begin;
        bits[word] = (run == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << run) - 1) << (begin - word * 64);
    }
}

void set_center_offsets(std::vector<ChannelCoverage>& coverages, std::uint64_t width, std::uint64_t height) {
    if (coverages.size() < 3) return;
    std::vector<double> cx, cy;
    for (const ChannelCoverage& coverage : coverages) {
        cx.push_back(static_cast<double>(coverage.region.x) + static_cast<double>(coverage.region.width - 1) * 0.5);
        cy.push_back(static_cast<double>(coverage.region.y) + static_cast<double>(coverage.region.height - 1) * 0.5);
    }
    const double median_x = base::median(std::span<const double>(cx));
    const double median_y = base::median(std::span<const double>(cy));
    const double threshold = std::max(0.02 * static_cast<double>(std::max(width, height)), 32.0);
    for (std::size_t i = 0; i < coverages.size(); ++i) {
        ChannelCoverage& coverage = coverages[i];
        const double dx = cx[i] - median_x, dy = cy[i] - median_y;
        coverage.center_offset = {dx, dy};
        coverage.off_center = std::sqrt(dx * dx + dy * dy) > threshold;
    }
}

}  // namespace

void CoveredExtent::merge(const CoveredExtent& other) {
    if (other.count == 0) return;
    count += other.count;
    min_x = std::min(min_x, other.min_x);
    max_x = std::max(max_x, other.max_x);
    min_y = std::min(min_y, other.min_y);
    max_y = std::max(max_y, other.max_y);
}

CoverageMeasurement measure_channel_coverage(std::span<const ChannelPlane> channels, CropMode mode,
                                             std::span<const std::span<float>> copies, CopiedRow copied_row) {
    if (!copies.empty() && copies.size() != channels.size())
        throw std::logic_error("a coverage copy is given for every channel or for none");
    CoverageMeasurement measurement;
    measurement.width = channels.empty() ? 0 : channels[0].width;
    measurement.height = channels.empty() ? 0 : channels[0].height;
    const bool cropping = mode != CropMode::None;
    // Every word is written by the row pass. The mask is freed before a caller allocates its
    // result, so it comes from the heap: a miss in the buffer allocator would release the block
    // kept for that result, whose fresh pages then cost more than the whole pixel pass.
    const std::uint64_t words = pixel_mask_row_words(measurement.width) * measurement.height;
    if (cropping) measurement.common_mask = std::make_unique_for_overwrite<std::uint64_t[]>(words);
    const std::vector<CoveredExtent> rows =
        row_extents(channels, copies, copied_row, measurement.width, measurement.height, measurement.common_mask.get());
    const std::size_t per_row = channels.size() + (cropping ? 1 : 0);
    std::vector<CoveredExtent> totals(per_row);
    for (std::uint64_t y = 0; y < measurement.height; ++y)
        for (std::size_t c = 0; c < per_row; ++c) totals[c].merge(rows[y * per_row + c]);
    if (cropping) measurement.common = totals.back();
    totals.resize(channels.size());
    measurement.channels = std::move(totals);
    return measurement;
}

std::optional<CropRegion> guessed_crop_region(std::span<const ChannelPlane> channels, CropMode mode) {
    if (mode == CropMode::None || channels.empty()) return std::nullopt;
    const std::uint64_t width = channels[0].width, height = channels[0].height;
    if (width == 0 || height == 0) return std::nullopt;
    const std::uint64_t words = pixel_mask_row_words(width), reach = std::max<std::uint64_t>(width / 8, 1);
    // Inscribed searches a mask of the guessed runs; bounds merges their extents.
    const bool inscribed = mode == CropMode::Inscribed;
    const auto mask = inscribed ? std::make_unique_for_overwrite<std::uint64_t[]>(words * height) : nullptr;
    std::vector<CoveredExtent> rows(inscribed ? 0 : height);
    platform::parallel_for(height, 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            std::uint64_t first = 0, last = width - 1;
            bool covered = true;
            for (const ChannelPlane& channel : channels) {
                const float* samples = channel.samples.data() + y * width * channel.samples_per_pixel;
                const auto ends = channel.samples_per_pixel == 1 ? covered_row_ends<1>(samples, width, reach)
                                                                 : covered_row_ends<3>(samples, width, reach);
                covered = covered && ends.has_value();
                if (!covered) break;
                first = std::max(first, ends->first);
                last = std::min(last, ends->second);
            }
            covered = covered && first <= last;
            if (inscribed)
                set_row_run(mask.get() + y * words, words, covered ? first : 1, covered ? last : 0);
            else if (covered)
                rows[y] = {last - first + 1, first, last, y, y};
        }
    });
    if (inscribed) return largest_inscribed_rectangle({mask.get(), words * height}, width, height);
    CoveredExtent common;
    for (const CoveredExtent& row : rows) common.merge(row);
    if (common.count == 0) return std::nullopt;
    return common.region();
}

std::expected<ChannelCrop, StackError> crop_measured_channels(std::span<const std::string> names,
                                                              CoverageMeasurement measurement, CropMode mode) {
    if (names.size() != measurement.channels.size() || (mode != CropMode::None && !measurement.common_mask))
        throw std::logic_error("the coverage was measured over other channels or for crop none");
    ChannelCrop crop;
    crop.width = measurement.width;
    crop.height = measurement.height;
    for (std::size_t c = 0; c < names.size(); ++c) {
        const CoveredExtent& extent = measurement.channels[c];
        if (extent.count == 0) return refusal(names[c] + " covers no pixel of the grid");
        crop.channels.push_back({names[c], extent.region(), extent.count});
    }
    set_center_offsets(crop.channels, crop.width, crop.height);
    if (mode == CropMode::None) {
        crop.region = {0, 0, crop.width, crop.height};
        return crop;
    }
    std::optional<CropRegion> region;
    if (mode == CropMode::Bounds) {
        if (measurement.common.count > 0) region = measurement.common.region();
    } else {
        region = largest_inscribed_rectangle(
            {measurement.common_mask.get(), pixel_mask_row_words(crop.width) * crop.height}, crop.width, crop.height);
    }
    if (!region) return refusal("no pixel is covered by every channel");
    crop.region = *region;
    return crop;
}

std::expected<ChannelCrop, StackError> crop_channels(std::span<const ChannelPlane> channels, CropMode mode) {
    if (auto failure = check_channels(channels)) return std::unexpected(std::move(*failure));
    std::vector<std::string> names;
    for (const ChannelPlane& channel : channels) names.push_back(channel.name);
    return crop_measured_channels(names, measure_channel_coverage(channels, mode), mode);
}

}  // namespace vantu::stacking
