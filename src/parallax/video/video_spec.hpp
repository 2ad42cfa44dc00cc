#pragma once

// The geometry of a video being written, fixed when the writing starts.

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vantu::parallax {

struct VideoSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;  // bits per second, for encoders driven by a rate
};

// Half a bit per pixel and frame, capped at what 32 bits hold.
inline VideoSpec video_spec(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    const std::uint64_t half = std::uint64_t{width} * height * fps / 2;
    const std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
    return {width, height, fps, static_cast<std::uint32_t>(std::min(half, cap))};
}

}  // namespace vantu::parallax
