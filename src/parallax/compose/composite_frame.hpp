#pragma once

// The light of one frame: background, far field, the planes that carry light and the stars,
// each projected through the frame's camera and added in that fixed order.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "parallax/camera/frame_camera.hpp"
#include "parallax/compose/compose_kernels.hpp"
#include "parallax/compose/frame_light.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

// Fills `light` (resized to the path's frame size, its buffer reused) with the frame's light.
// `blend_mip_levels` mixes two pyramid levels where a layer shrinks (for frames drawn at
// doubled size). Throws std::bad_alloc when the frame's light cannot be addressed.
void composite_frame(const CameraPath& path, const Scene& scene, std::uint64_t frame_index, bool blend_mip_levels,
                     FrameLight& light);

// The calling thread's frame light buffer: frames drawn one after another on a thread reuse it.
FrameLight& thread_frame_light();

// One layer to draw.
struct LayerJob {
    const LayerBuffer* levels = nullptr;
    std::size_t x0 = 0;
    std::size_t y0 = 0;
    double distance = 0.0;
    float opacity = 1.0f;
    const DustLayer* dust = nullptr;  // with the dust at `dust_distance`
    double dust_distance = 0.0;
    std::vector<Occluder> occluders;
};

// A layer's part of the frame: its row job over frame rows [r0, r1).
struct LayerRows {
    LayerRowJob job;
    std::size_t r0 = 0;
    std::size_t r1 = 0;
};

// How the layer meets the frame, or nothing when it misses it. The rows point into `job` and
// into `dust`, where the layer's dust mapping is put; both must outlive them.
std::optional<LayerRows> render_layer(const FrameLight& light, const LayerJob& job, const FrameCamera& camera,
                                      bool blend_mip_levels, LayerDust& dust);

// Frame rows are drawn in bands of this many.
constexpr std::size_t frame_band_rows = 16;

// The stars a frame draws and, for each band, the indices of those that reach it, in star
// order (no bands without stars).
struct BandedStars {
    std::vector<StarSprite> sprites;
    std::vector<std::vector<std::uint32_t>> bands;
};

// The frame's light cleared, the layers added by `kernel` and then the stars, on the pool band
// by band, the layers a tile of columns at a time, so that a band's light stays in cache from
// its clearing through its stars; each pixel gets the layers in list order.
void draw_frame_bands(FrameLight& light, std::span<const LayerRows> layers, LayerRowKernel kernel,
                      const BandedStars& stars);

// The views of the planes with transmission maps, in plane order.
std::vector<PlaneView> plane_views(const Scene& scene, const FrameCamera& camera, double fade_from);

// The stars this frame draws, in star order.
std::vector<StarSprite> visible_star_sprites(const CameraPath& path, const Scene& scene, const FrameCamera& camera,
                                             const std::vector<PlaneView>& views);

}  // namespace vantu::parallax
