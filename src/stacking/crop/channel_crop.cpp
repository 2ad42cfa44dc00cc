#include "stacking/crop/channel_crop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "base/robust_stats.hpp"
#include "platform/thread_pool.hpp"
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

// Count and extent of accepted pixels, combined over rows.
struct Extent {
    std::uint64_t count = 0;
    std::uint64_t min_x = std::numeric_limits<std::uint64_t>::max(), max_x = 0;
    std::uint64_t min_y = std::numeric_limits<std::uint64_t>::max(), max_y = 0;

    void merge(const Extent& other) {
        if (other.count == 0) return;
        count += other.count;
        min_x = std::min(min_x, other.min_x);
        max_x = std::max(max_x, other.max_x);
        min_y = std::min(min_y, other.min_y);
        max_y = std::max(max_y, other.max_y);
    }
    CropRegion region() const { return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1}; }
};

// The extent of the set bytes of row y.
Extent row_extent(const std::uint8_t* row, std::uint64_t width, std::uint64_t y) {
    Extent extent;
    std::uint64_t first = 0, last = width;
    while (first < width && row[first] == 0) ++first;
    if (first == width) return extent;
    while (row[last - 1] == 0) --last;
    std::uint64_t count = 0;
    for (std::uint64_t x = first; x < last; ++x) count += row[x];
    return {count, first, last - 1, y, y};
}

// How a channel's row of coverage enters the row of pixels every channel covers.
enum class CommonUpdate { none, first, narrow };

// covered[x] = whether pixel x of the row has every sample finite (a test that vectorises:
// false for NaN and both infinities); common[x] becomes that too for the first channel, and
// keeps it only where it is set for the others.
template <std::uint64_t samples_per_pixel, CommonUpdate update>
void mark_covered_row(const float* __restrict samples, std::uint64_t width, std::uint8_t* __restrict covered,
                      std::uint8_t* __restrict common) {
    for (std::uint64_t x = 0; x < width; ++x) {
        bool finite = true;
        for (std::uint64_t s = 0; s < samples_per_pixel; ++s)
            finite &= std::fabs(samples[x * samples_per_pixel + s]) <= std::numeric_limits<float>::max();
        covered[x] = finite;
        if constexpr (update == CommonUpdate::first) common[x] = finite;
        if constexpr (update == CommonUpdate::narrow) common[x] &= static_cast<std::uint8_t>(finite);
    }
}

template <std::uint64_t samples_per_pixel>
void mark_covered_row(const float* samples, std::uint64_t width, std::uint8_t* covered, std::uint8_t* common,
                      CommonUpdate update) {
    switch (update) {
        case CommonUpdate::none: return mark_covered_row<samples_per_pixel, CommonUpdate::none>(samples, width, covered, common);
        case CommonUpdate::first: return mark_covered_row<samples_per_pixel, CommonUpdate::first>(samples, width, covered, common);
        case CommonUpdate::narrow: return mark_covered_row<samples_per_pixel, CommonUpdate::narrow>(samples, width, covered, common);
    }
}

// Per row, each channel's extent and then, when `common` is given, the extent of the row of
// pixels every channel covers, which is also stored in `common`.
std::vector<Extent> row_extents(std::span<const ChannelPlane> channels, std::uint64_t width, std::uint64_t height,
                                std::uint8_t* common) {
    const std::size_t per_row = channels.size() + (common != nullptr ? 1 : 0);
    std::vector<Extent> extents(height * per_row);
    platform::parallel_for(height, 1, [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint8_t> covered(width);
        for (std::size_t y = begin; y < end; ++y) {
            Extent* row = extents.data() + y * per_row;
            std::uint8_t* common_row = common != nullptr ? common + y * width : nullptr;
            for (std::size_t c = 0; c < channels.size(); ++c) {
                const ChannelPlane& channel = channels[c];
                const float* samples = channel.samples.data() + y * width * channel.samples_per_pixel;
                const CommonUpdate update =
                    common_row == nullptr ? CommonUpdate::none : (c == 0 ? CommonUpdate::first : CommonUpdate::narrow);
                if (channel.samples_per_pixel == 1)
                    mark_covered_row<1>(samples, width, covered.data(), common_row, update);
                else
                    mark_covered_row<3>(samples, width, covered.data(), common_row, update);
                row[c] = row_extent(covered.data(), width, y);
            }
            if (common_row != nullptr) row[channels.size()] = row_extent(common_row, width, y);
        }
    });
    return extents;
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

std::expected<ChannelCrop, StackError> crop_channels(std::span<const ChannelPlane> channels, CropMode mode) {
    if (auto failure = check_channels(channels)) return std::unexpected(std::move(*failure));
    ChannelCrop crop;
    crop.width = channels[0].width;
    crop.height = channels[0].height;
    // Every byte is written by the row pass. The mask is freed before a caller allocates its
    // result, so it comes from the heap: a miss in the buffer allocator would release the block
    // kept for that result, whose fresh pages then cost more than the whole pixel pass.
    const std::size_t mask_bytes = mode != CropMode::None ? crop.width * crop.height : 0;
    const auto common = std::make_unique_for_overwrite<std::uint8_t[]>(mask_bytes);
    const std::vector<Extent> rows =
        row_extents(channels, crop.width, crop.height, mode != CropMode::None ? common.get() : nullptr);
    const std::size_t per_row = channels.size() + (mode != CropMode::None ? 1 : 0);
    std::vector<Extent> totals(per_row);
    for (std::uint64_t y = 0; y < crop.height; ++y)
        for (std::size_t c = 0; c < per_row; ++c) totals[c].merge(rows[y * per_row + c]);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (totals[c].count == 0) return refusal(channels[c].name + " covers no pixel of the grid");
        crop.channels.push_back({channels[c].name, totals[c].region(), totals[c].count});
    }
    set_center_offsets(crop.channels, crop.width, crop.height);
    if (mode == CropMode::None) {
        crop.region = {0, 0, crop.width, crop.height};
        return crop;
    }
    std::optional<CropRegion> region;
    if (mode == CropMode::Bounds) {
        if (totals.back().count > 0) region = totals.back().region();
    } else {
        region = largest_inscribed_rectangle({common.get(), mask_bytes}, crop.width, crop.height);
    }
    if (!region) return refusal("no pixel is covered by every channel");
    crop.region = *region;
    return crop;
}

}  // namespace vantu::stacking
