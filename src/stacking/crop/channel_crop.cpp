#include "stacking/crop/channel_crop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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

// Count and extent of the pixels a row test accepts, combined over rows in row order.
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

template <class Accepts>
Extent extent_of(std::uint64_t width, std::uint64_t height, Accepts accepts) {
    const std::vector<Extent> rows = platform::parallel_map<Extent>(height, 1, [&](std::size_t y) {
        Extent row;
        for (std::uint64_t x = 0; x < width; ++x) {
            if (!accepts(y * width + x)) continue;
            if (row.count == 0) row.min_x = x;
            row.max_x = x;
            ++row.count;
        }
        if (row.count > 0) row.min_y = row.max_y = y;
        return row;
    });
    Extent total;
    for (const Extent& row : rows) total.merge(row);
    return total;
}

bool covers(const ChannelPlane& channel, std::uint64_t pixel) {
    const float* samples = channel.samples.data() + pixel * channel.samples_per_pixel;
    for (std::uint64_t s = 0; s < channel.samples_per_pixel; ++s)
        if (!std::isfinite(samples[s])) return false;
    return true;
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

std::vector<std::uint8_t> common_mask(std::span<const ChannelPlane> channels, std::uint64_t pixels) {
    std::vector<std::uint8_t> mask(pixels);
    platform::parallel_for(pixels, 4096, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            mask[i] = std::all_of(channels.begin(), channels.end(),
                                  [&](const ChannelPlane& channel) { return covers(channel, i); });
    });
    return mask;
}

}  // namespace

std::expected<ChannelCrop, StackError> crop_channels(std::span<const ChannelPlane> channels, CropMode mode) {
    if (auto failure = check_channels(channels)) return std::unexpected(std::move(*failure));
    ChannelCrop crop;
    crop.width = channels[0].width;
    crop.height = channels[0].height;
    for (const ChannelPlane& channel : channels) {
        const Extent extent =
            extent_of(crop.width, crop.height, [&](std::uint64_t pixel) { return covers(channel, pixel); });
        if (extent.count == 0) return refusal(channel.name + " covers no pixel of the grid");
        crop.channels.push_back({channel.name, extent.region(), extent.count});
    }
    set_center_offsets(crop.channels, crop.width, crop.height);
    if (mode == CropMode::None) {
        crop.region = {0, 0, crop.width, crop.height};
        return crop;
    }
    const std::vector<std::uint8_t> mask = common_mask(channels, crop.width * crop.height);
    std::optional<CropRegion> region;
    if (mode == CropMode::Bounds) {
        const Extent extent = extent_of(crop.width, crop.height, [&](std::uint64_t pixel) { return mask[pixel] != 0; });
        if (extent.count > 0) region = extent.region();
    } else {
        region = largest_inscribed_rectangle(mask, crop.width, crop.height);
    }
    if (!region) return refusal("no pixel is covered by every channel");
    crop.region = *region;
    return crop;
}

}  // namespace vantu::stacking
