/*
 * Checks that the inputs share one grid, then turns a crop mode into the plan that says which part
 * of that grid is kept. The check comes first, because the plan takes its grid size from the first
 * input alone. Coverage comes from the caller's measurement when there is one and is otherwise
 * measured from the samples here; both ways end in the same plan.
 */
#include "stacking/color/composition_crop.hpp"

#include <string>
#include <vector>

namespace vantu::stacking {

std::expected<void, StackError> check_composition_inputs(std::span<const NamedChannel> channels) {
    // An empty list passes, yet cropping reads the first input, so its caller must ensure there is
    // one.
    if (channels.empty()) return {};
    const ColorImage& reference = channels.front().image;
    for (const NamedChannel& channel : channels) {
        const std::string name(channel.name);
        if (channel.image.channels() != 1)
            return std::unexpected(StackError::color_composition(name + " input must be one-channel"));
        if (channel.image.width() != reference.width() || channel.image.height() != reference.height())
            return std::unexpected(StackError::color_composition(
                name + " dimensions " + std::to_string(channel.image.width()) + "x" +
                std::to_string(channel.image.height()) + " do not match " + std::to_string(reference.width()) + "x" +
                std::to_string(reference.height())));
    }
    return {};
}

std::expected<CropPlan, StackError> crop_composition_channels(std::span<const NamedChannel> channels, CropMode crop,
                                                              std::optional<CoverageMeasurement> measured) {
    const ColorImage& reference = channels.front().image;
    const std::uint64_t width = reference.width(), height = reference.height();
    // No coverage is measured in this mode, so `measured` is ignored and the plan has no report.
    if (crop == CropMode::None) return CropPlan{width, {0, 0, width, height}, true, std::nullopt};
    auto cropped = [&] {
        if (measured) {
            std::vector<std::string> names;
            for (const NamedChannel& channel : channels) names.emplace_back(channel.name);
            return crop_measured_channels(names, std::move(*measured), crop);
        }
        std::vector<ChannelPlane> planes;
        planes.reserve(channels.size());
        for (const NamedChannel& channel : channels)
            planes.push_back({std::string(channel.name), channel.image.samples(), channel.image.width(),
                              channel.image.height(), channel.image.channels()});
        return crop_channels(planes, crop);
    }();
    if (!cropped) return std::unexpected(std::move(cropped).error());
    const CropRegion region = cropped->region;
    // Both origin and size must match: a 90x100 region at (0, 0) of a 100x100 grid is not whole,
    // as its pixel 90 is grid index 100.
    const bool whole = region.x == 0 && region.y == 0 && region.width == width && region.height == height;
    return CropPlan{width, region, whole, std::move(*cropped)};
}

}  // namespace vantu::stacking
