// The layer row kernel, written once. Included inside a target's namespace.

namespace {

#include "parallax/light/light_sampling_body.inl"

inline float ratio_capped(float numerator, float denominator) {
    const float ratio = numerator / denominator;
    if (ratio != ratio) return 1.5f;
    return ratio < 1.5f ? ratio : 1.5f;
}

// The level texel coordinate of a layer-local coordinate; the edge texels reach half a texel
// outward, beyond which the sample fades to black.
inline float level_coordinate(float local, float scale, float side) {
    const float c = (local - (scale - 1.0f) / 2.0f) / scale;
    if (c >= -0.5f && c <= side - 0.5f) return c < 0.0f ? 0.0f : (c > side - 1.0f ? side - 1.0f : c);
    return c;
}

inline LightPixel level_sample(const LightImage& level, float scale, float lx, float ly) {
    const float w = static_cast<float>(level.width);
    const float h = static_cast<float>(level.height);
    return bilinear_light(level.pixels.data(), level.width, level.height, level_coordinate(lx, scale, w),
                          level_coordinate(ly, scale, h));
}

}  // namespace

void add_layer_row(LightPixel* row, std::size_t frame_width, std::size_t row_y, const LayerRowJob& job) {
    (void)frame_width;
    const PlaneMapping& m = job.mapping;
    const double v = static_cast<double>(row_y);
    for (std::size_t column = job.c0; column < job.c1; ++column) {
        const double u = static_cast<double>(column);
        const double px = m.origin[0] + u * m.step_x[0] + v * m.step_y[0];
        const double py = m.origin[1] + u * m.step_x[1] + v * m.step_y[1];
        const auto lx = static_cast<float>(px - job.x0);
        const auto ly = static_cast<float>(py - job.y0);
        LightPixel colour = level_sample(*job.level_a, job.scale_a, lx, ly);
        if (job.level_b != nullptr) {
            const LightPixel b = level_sample(*job.level_b, job.scale_b, lx, ly);
            for (int c = 0; c < 3; ++c) colour[c] = colour[c] + (b[c] - colour[c]) * job.blend;
        }
        float brightness = job.opacity;
        if (job.dust != nullptr) {
            const PlaneMapping& d = job.dust->mapping;
            const double qx = d.origin[0] + u * d.step_x[0] + v * d.step_y[0];
            const double qy = d.origin[1] + u * d.step_x[1] + v * d.step_y[1];
            brightness = ratio_capped(sample_dust_transmission(*job.dust->layer, qx, qy),
                                      sample_dust_transmission(*job.dust->layer, px, py)) *
                         job.opacity;
        }
        float factor[3] = {brightness, brightness, brightness};
        for (std::size_t k = 0; k < job.occluder_count; ++k) {
            const Occluder& occluder = job.occluders[k];
            const PlaneView& view = *occluder.view;
            LightPixel seen{1.0f, 1.0f, 1.0f};
            if (view.visible) {
                const PlaneMapping& o = view.mapping;
                const LightPixel t = sample_plane_transmission(*view.transmission, o.origin[0] + u * o.step_x[0] + v * o.step_y[0],
                                                               o.origin[1] + u * o.step_x[1] + v * o.step_y[1]);
                for (int c = 0; c < 3; ++c) seen[c] = 1.0f - view.opacity * (1.0f - t[c]);
            }
            if (occluder.absolute) {
                if (view.visible)
                    for (int c = 0; c < 3; ++c) factor[c] *= seen[c];
            } else {
                const LightPixel own = sample_plane_transmission(*view.transmission, px, py);
                for (int c = 0; c < 3; ++c) factor[c] *= ratio_capped(seen[c], own[c]);
            }
        }
        LightPixel& out = row[column];
        for (int c = 0; c < 3; ++c) out[c] += colour[c] * factor[c];
    }
}
