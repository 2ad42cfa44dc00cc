/*
 * Sets up the light of one frame and hands it to the band pass. The camera and the plane views
 * come first, then a list of layer jobs is filled with the background, the far field and the
 * planes that carry light. Each job is projected onto the frame, those that miss it drop out, and
 * the rest are drawn with the stars, band by band, into the target. The other overloads all lead
 * to the one that takes a kernel.
 */
#include "parallax/compose/composite_frame.hpp"

#include <new>

#include "parallax/camera/camera_at_frame.hpp"
#include "parallax/compose/compose_kernels.hpp"
#include "parallax/compose/star_distance_rule.hpp"

namespace vantu::parallax {
namespace {

// The pixel count of a frame whose light can be addressed.
std::size_t frame_pixels(std::uint64_t width, std::uint64_t height) {
    std::size_t pixels = 0;
    // The second test makes the byte count fit as well as the pixel count.
    if (__builtin_mul_overflow(width, height, &pixels) || pixels > SIZE_MAX / sizeof(LightPixel))
        throw std::bad_alloc();
    return pixels;
}

}  // namespace

void composite_frame(const CameraPath& path, const Scene& scene, std::uint64_t frame_index, bool blend_mip_levels,
                     FrameLight& light) {
    // Drawing the layers writes every pixel.
    light.pixels.resize(frame_pixels(path.frame_size[0], path.frame_size[1]));
    // The rows target finds each band at first_row times this width in the resized buffer, so size
    // and width must both be set before drawing.
    light.width = path.frame_size[0];
    light.height = path.frame_size[1];
    FrameLightRows rows(light);
    composite_frame_bands(path, scene, frame_index, blend_mip_levels, rows);
}

void composite_frame_bands(const CameraPath& path, const Scene& scene, std::uint64_t frame_index,
                           bool blend_mip_levels, BandTarget& target) {
    composite_frame_bands(path, scene, frame_index, blend_mip_levels, target, layer_row_kernel());
}

void composite_frame_bands(const CameraPath& path, const Scene& scene, std::uint64_t frame_index,
                           bool blend_mip_levels, BandTarget& target, LayerRowKernel kernel) {
    (void)frame_pixels(path.frame_size[0], path.frame_size[1]);  // bands sit at row offsets into it
    const std::size_t width = path.frame_size[0];
    const std::size_t height = path.frame_size[1];
    const FrameCamera camera = camera_at_frame(path, scene, frame_index);
    const std::vector<PlaneView> views = plane_views(scene, camera, path.fade_from);
    const DustLayer* dust = scene_dust(scene);

    const std::vector<DepthPlane>& planes = *scene.planes;
    std::vector<LayerJob> jobs;
    // Two fixed layers plus at most one per plane, so no later emplace_back reallocates.
    jobs.reserve(2 + planes.size());  // the references below stay valid
    LayerJob& background = jobs.emplace_back();
    background.levels = scene.field_layer.get();
    background.distance = scene.background_pc;
    background.occluders = collect_occluders(views, scene.background_pc, OccluderRule::always_absolute);

    LayerJob& far_field = jobs.emplace_back();
    far_field.levels = scene.star_field_layer.get();
    far_field.distance = scene.unmatched_pc;
    // The dust lies at the background's distance and dims only what is farther away. A layer at
    // exactly that distance gets none.
    if (dust != nullptr && scene.background_pc < scene.unmatched_pc) {
        far_field.dust = dust;
        far_field.dust_distance = scene.background_pc;
    }
    far_field.occluders = collect_occluders(views, scene.unmatched_pc, OccluderRule::always_relative);

    for (std::size_t i = 0; i < planes.size(); ++i) {
        const DepthPlane& plane = planes[i];
        if (!plane.has_light) continue;
        const auto opacity = static_cast<float>(distance_fade(camera, plane.distance_pc, path.fade_from));
        // Tested after the cast, so a fade too small for a float is skipped too. This drops only
        // the plane's light: occluders come from the views, which were gathered before this loop.
        if (opacity == 0.0f) continue;
        LayerJob& layer = jobs.emplace_back();
        layer.levels = &plane.levels;
        layer.x0 = plane.origin_x;
        layer.y0 = plane.origin_y;
        layer.distance = plane.distance_pc;
        layer.opacity = opacity;
        if (dust != nullptr && scene.background_pc < plane.distance_pc) {
            layer.dust = dust;
            layer.dust_distance = scene.background_pc;
        }
        layer.occluders = collect_occluders(views, plane.distance_pc, OccluderRule::absolute_when_earlier, i);
    }

    // Every layer, background first, then the stars, drawn in one pass over the frame.
    std::vector<LayerDust> dusts(jobs.size());
    // The rows point into their entries of jobs and dusts, so both lists have their final size by
    // now and must live until the bands are drawn. Layers that miss the frame leave the order of
    // the others unchanged.
    std::vector<LayerRows> layers;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (std::optional<LayerRows> rows = render_layer(width, height, jobs[i], camera, blend_mip_levels, dusts[i]))
            layers.push_back(*rows);
    // The band count rounds up so that a partial last band is included: 1080 rows in bands of 16
    // give 68, the last with 8 rows.
    FrameStars stars(path, scene, camera, views, (height + frame_band_rows - 1) / frame_band_rows);
    draw_frame_bands(width, height, layers, kernel, &stars, target);
}

}  // namespace vantu::parallax
