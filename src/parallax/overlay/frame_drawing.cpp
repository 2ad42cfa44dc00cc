#include "parallax/overlay/frame_drawing.hpp"

#include <span>
#include <utility>

#include "parallax/camera/camera_at_frame.hpp"
#include "parallax/compose/composite_frame.hpp"
#include "parallax/light/light_conversion.hpp"
#include "parallax/light/light_halving.hpp"
#include "parallax/overlay/overlay_drawing.hpp"

namespace vantu::parallax {
namespace {

// Quality "high" draws at twice the size, blending pyramid levels, then averages 2 × 2 blocks.
void tone_map_frame_light(const CameraPath& path, const Scene& scene, std::uint64_t frame_index,
                          draw::RgbFrame& frame) {
    FrameLight& light = thread_frame_light();
    const std::span<std::uint8_t> bytes(frame.pixels);
    if (path.quality == Quality::standard) {
        composite_frame(path, scene, frame_index, false, light);
        tone_map_light_chunk(light.pixels, bytes);
        return;
    }
    CameraPath doubled = path;
    doubled.frame_size = {2 * path.frame_size[0], 2 * path.frame_size[1]};
    composite_frame(doubled, scene, frame_index, true, light);
    LightImage large{std::move(light.pixels), light.width, light.height};
    const LightImage reduced = halve_light_image(large);
    light.pixels = std::move(large.pixels);  // the thread keeps its buffer for the next frame
    tone_map_light_chunk(reduced.pixels, bytes);
}

}  // namespace

draw::RgbFrame draw_frame(const FilmPlan& plan, std::uint64_t frame_index) {
    const CameraPath& path = plan.camera;
    const Scene& scene = plan.scene->scene;
    draw::RgbFrame frame;
    frame.width = static_cast<std::uint32_t>(path.frame_size[0]);
    frame.height = static_cast<std::uint32_t>(path.frame_size[1]);
    frame.pixels.assign(frame.row_bytes() * frame.height, 0);
    tone_map_frame_light(path, scene, frame_index, frame);
    if (plan.labels) draw_overlay(*plan.labels, camera_at_frame(path, scene, frame_index), frame_index, frame);
    return frame;
}

}  // namespace vantu::parallax
