#pragma once

// The light of one frame and what composition draws into it: layers dimmed by the planes in
// front of them, and star sprites. Light only accumulates; nothing is blended over.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parallax/camera/frame_camera.hpp"
#include "parallax/light/light_image.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

struct FrameLight {
    LightPixels pixels;  // width × height, row-major
    std::size_t width = 0;
    std::size_t height = 0;
};

// A depth plane with a transmission map as one frame sees it.
struct PlaneView {
    PlaneMapping mapping;  // meaningful only when visible
    const PlaneTransmission* transmission = nullptr;
    const TransmissionBlocks* blocks = nullptr;  // the map's even blocks; null: none known
    double distance = 0.0;
    std::size_t index = 0;  // in the scene's plane list
    float opacity = 0.0f;
    bool visible = false;
};

// `absolute`: the plane's transmission applies in full, not relative to the unmoved view.
struct Occluder {
    const PlaneView* view = nullptr;
    bool absolute = false;
};

enum class OccluderRule : std::uint8_t { always_absolute, always_relative, absolute_when_earlier };

// The views nearer than `distance`, in plane order; `drawn_index` is the drawn plane's index
// for `absolute_when_earlier`.
std::vector<Occluder> collect_occluders(const std::vector<PlaneView>& views, double distance, OccluderRule rule,
                                        std::size_t drawn_index = 0);

// The dust a layer is dimmed by, through the mapping at the dust's distance.
struct LayerDust {
    const DustLayer* layer = nullptr;
    PlaneMapping mapping;
};

// What the layer row kernel draws: one layer's mapping, levels and dimming.
struct LayerRowJob {
    PlaneMapping mapping;
    double x0 = 0.0;
    double y0 = 0.0;
    std::size_t c0 = 0;
    std::size_t c1 = 0;
    float opacity = 1.0f;
    const LightImage* level_a = nullptr;
    float scale_a = 1.0f;
    const LightImage* level_b = nullptr;  // null without a blend
    float scale_b = 2.0f;
    float blend = 0.0f;
    const LayerDust* dust = nullptr;  // null without dust
    const Occluder* occluders = nullptr;
    std::size_t occluder_count = 0;
    bool first_light = false;  // the rows' pixels are taken as +0 and never read
    // For tests: nothing is worked out once for several pixels or chunks (the column and row
    // parts of a mapping without rotation, the dimming of a block's row): each pixel's reads
    // and each chunk's dimming are found for it alone, which gives the same bits.
    bool unshared_reads = false;
};

// One star to draw: its frame place, scale (frame pixels per sprite pixel), frame box and the
// level of its sprite it is drawn from, chosen when it is placed so that bands need not look it up.
struct StarSprite {
    const SceneStar* star = nullptr;
    double x = 0.0;
    double y = 0.0;
    double scale = 1.0;
    double cos_rotation = 1.0;
    double sin_rotation = 0.0;
    double min_x = 0.0;
    double max_x = 0.0;
    double min_y = 0.0;
    double max_y = 0.0;
    float brightness = 0.0f;
    const LightPixel* level_texels = nullptr;  // level_width × level_height, row-major
    std::size_t level_width = 0;
    std::size_t level_height = 0;
    std::size_t level = 0;  // 0: the star's sprite itself
};

}  // namespace vantu::parallax
