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
#include "parallax/compose/frame_stars.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

// Where the band pass draws each band of frame rows [first_row, first_row + rows), and what
// becomes of the band once its light is complete. Both are called on the worker that draws
// the band, which runs no other pool work in between.
class BandTarget {
public:
    // Room for rows × frame width pixels, whatever they hold: the pass writes every one.
    virtual LightPixel* band_pixels(std::size_t first_row, std::size_t rows) = 0;
    virtual void band_drawn(const LightPixel* pixels, std::size_t first_row, std::size_t rows) = 0;

protected:
    ~BandTarget() = default;
};

// Bands drawn into the frame light's own rows, which must be sized to the frame.
class FrameLightRows final : public BandTarget {
public:
    explicit FrameLightRows(FrameLight& light) : light_(light) {}
    LightPixel* band_pixels(std::size_t first_row, std::size_t) override {
        return light_.pixels.data() + first_row * light_.width;
    }
    void band_drawn(const LightPixel*, std::size_t, std::size_t) override {}

private:
    FrameLight& light_;
};

// Draws the light of the path's frame into `target`, band by band. `blend_mip_levels` mixes
// two pyramid levels where a layer shrinks (for frames drawn at doubled size). Throws
// std::bad_alloc when the frame's light cannot be addressed.
void composite_frame_bands(const CameraPath& path, const Scene& scene, std::uint64_t frame_index,
                           bool blend_mip_levels, BandTarget& target);

// As above with the layers drawn by `kernel` (a build of the layer row kernel, or a wrapper of
// one for tests and benches).
void composite_frame_bands(const CameraPath& path, const Scene& scene, std::uint64_t frame_index,
                           bool blend_mip_levels, BandTarget& target, LayerRowKernel kernel);

// Fills `light` (resized to the path's frame size, its buffer reused) with the frame's light.
void composite_frame(const CameraPath& path, const Scene& scene, std::uint64_t frame_index, bool blend_mip_levels,
                     FrameLight& light);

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

// How the layer meets a frame of `width` × `height`, or nothing when it misses it. The rows
// point into `job` and into `dust`, where the layer's dust mapping is put; both must outlive them.
std::optional<LayerRows> render_layer(std::size_t width, std::size_t height, const LayerJob& job,
                                      const FrameCamera& camera, bool blend_mip_levels, LayerDust& dust);

// Frame rows are drawn in bands of this many.
constexpr std::size_t frame_band_rows = 16;

// The light of a `width` × `height` frame: the layers added by `kernel` to cleared light and
// then the stars (none when null; placed by the first bands to need them), on the pool band by
// band, so that a band's light stays in cache from its first layer through its stars and
// whatever `target` does with it; each pixel gets the layers in list order.
void draw_frame_bands(std::size_t width, std::size_t height, std::span<const LayerRows> layers, LayerRowKernel kernel,
                      FrameStars* stars, BandTarget& target);

// The views of the planes with transmission maps, in plane order.
std::vector<PlaneView> plane_views(const Scene& scene, const FrameCamera& camera, double fade_from);

}  // namespace vantu::parallax
