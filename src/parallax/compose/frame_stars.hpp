#pragma once

// The stars of one frame, placed by the band pass itself: the first bands to finish their
// layers share out the blocks of stars nobody has placed yet, so the placement needs no pass
// of its own before the first band and no worker waits for it to be handed out.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "parallax/camera/frame_camera.hpp"
#include "parallax/compose/compose_kernels.hpp"
#include "parallax/compose/frame_light.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

class FrameStars {
public:
    // For a frame of `band_count` bands of frame_band_rows rows; the path, scene, camera and
    // views must outlive it.
    FrameStars(const CameraPath& path, const Scene& scene, const FrameCamera& camera, const std::vector<PlaneView>& views,
               std::size_t band_count);

    // Places the blocks of stars no caller has taken yet, then waits for those others place;
    // any number of threads may call it at once.
    void place();

    // After place(): adds the sprites that reach `band` by `kernel` to rows first_row ..
    // first_row + pixel_count / frame_width - 1 of it, in star order.
    void draw_band(StarBandKernel kernel, LightPixel* pixels, std::size_t pixel_count, std::size_t frame_width,
                   std::size_t first_row, std::size_t band) const;

    // After place(): the drawn sprites, in star order.
    std::vector<StarSprite> sprites() const;

private:
    // The drawn sprites of one block of stars in star order, and for each band the indices of
    // those that reach it: band_sprites[band_starts[b] .. band_starts[b + 1]).
    struct PlacedBlock {
        std::vector<StarSprite> sprites;
        std::vector<std::uint32_t> band_starts;
        std::vector<std::uint32_t> band_sprites;
    };

    void place_block(std::size_t block);

    const CameraPath& path_;
    const Scene& scene_;
    const FrameCamera& camera_;
    const std::vector<PlaneView>& views_;
    std::size_t band_count_;
    std::vector<PlacedBlock> blocks_;
    std::atomic<std::size_t> next_block_{0};
    std::atomic<std::size_t> placed_blocks_{0};
};

}  // namespace vantu::parallax
