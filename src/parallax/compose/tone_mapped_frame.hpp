#pragma once

// A frame's light tone-mapped to bytes band by band as the band pass finishes each band, so
// that its light goes from drawing to bytes while in cache and no frame-sized light is kept.

#include <cstddef>
#include <cstdint>
#include <span>

#include "parallax/compose/composite_frame.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

// Bands of a frame `width` light pixels wide, tone-mapped (after halving when `halve`) into
// the frame's bytes; each worker's band light and its halving are reused from band to band
// and frame to frame.
class ToneMappedBands final : public BandTarget {
public:
    ToneMappedBands(std::span<std::uint8_t> bytes, std::size_t width, bool halve)
        : bytes_(bytes), width_(width), halve_(halve) {}

    LightPixel* band_pixels(std::size_t first_row, std::size_t rows) override;
    void band_drawn(const LightPixel* pixels, std::size_t first_row, std::size_t rows) override;

private:
    std::span<std::uint8_t> bytes_;
    std::size_t width_;
    bool halve_;
};

// Writes the frame's three bytes a pixel, rows top to bottom, into `bytes`, which holds
// width × height × 3 of the path's frame size. Quality "high" draws at twice the size,
// blending pyramid levels, then averages 2 × 2 blocks.
void draw_tone_mapped_frame(const CameraPath& path, const Scene& scene, std::uint64_t frame_index,
                            std::span<std::uint8_t> bytes);

}  // namespace vantu::parallax
