/*
 * Splits the starless light under a mask into the plane's own glow and its dimming, both measured
 * against a fill made from the mask's surroundings. The fill is taken first, then each masked
 * pixel is compared with it channel by channel and the starless light is rewritten in place. Each
 * call therefore works on the light that earlier calls left. A farther plane that dims must
 * already be in the kept list, because its brightening is undone in the light cut here.
 */
#include "parallax/plane/plane_extraction.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "parallax/light/light_halving.hpp"
#include "parallax/plane/plane_fill.hpp"
#include "parallax/scene/pixel_box.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

constexpr double least_margin = 16.0;
// A channel is left alone while it lies between 0.95 times the fill and the fill divided by 0.95.
// For a fill of 0.95 that band runs from 0.9025 to 1.0.
constexpr float glow_ratio = 0.95f;
// Floor for the dimming ratio. At weight 1 it limits the brightening to 100 times and keeps a
// black pixel from causing a division by zero.
constexpr float thickest = 0.01f;

PixelBox work_region(const LightImage& starless, const PlaneMask& mask) {
    // Half the mask's longer side, but at least 16 pixels: a 100 by 40 mask gets 50, a 20 by 10
    // mask gets 16.
    const double margin =
        std::max(least_margin, static_cast<double>(std::max(mask.width, mask.height) / 2));
    const double x0 = static_cast<double>(mask.x0);
    const double y0 = static_cast<double>(mask.y0);
    return clipped_pixel_box(x0 - margin, y0 - margin, x0 + static_cast<double>(mask.width) + margin,
                             y0 + static_cast<double>(mask.height) + margin, starless.width, starless.height);
}

// The channel-wise product of the planes' transmissions at (x, y).
LightPixel transmission_behind(const std::vector<const PlaneTransmission*>& behind, double x, double y) {
    LightPixel product{1.0f, 1.0f, 1.0f};
    for (const PlaneTransmission* map : behind) {
        const LightPixel t = sample_plane_transmission(*map, x, y);
        for (int c = 0; c < 3; ++c) product[c] *= t[c];
    }
    return product;
}

}  // namespace

LightImage light_around_mask(const LightImage& starless, const PlaneMask& mask) {
    return fill_by_push_pull(starless, work_region(starless, mask), mask);
}

std::optional<DepthPlane> extract_plane_layers(LightImage& starless, const PlaneMask& mask, double distance_pc,
                                               const std::string& name, bool may_dim_here,
                                               const std::vector<DepthPlane>& kept) {
    // Pointers into `kept`, valid while that vector stays unchanged. A plane at exactly the same
    // distance does not count as behind.
    std::vector<const PlaneTransmission*> behind;
    for (const DepthPlane& plane : kept)
        if (plane.distance_pc > distance_pc && plane.transmission) behind.push_back(&*plane.transmission);
    // Must come before the loop, which overwrites the pixels this fill is made from.
    const LightImage around = light_around_mask(starless, mask);

    LightImage plane_light;
    plane_light.width = mask.width;
    plane_light.height = mask.height;
    plane_light.pixels.assign(mask.width * mask.height, LightPixel{0.0f, 0.0f, 0.0f});
    PlaneTransmission transmission{std::vector<LightPixel>(mask.values.size(), LightPixel{1.0f, 1.0f, 1.0f}),
                                   mask.x0, mask.y0, mask.width, mask.height};
    // Rows can run in parallel because each one writes only its own pixels of the three images.
    platform::parallel_for(mask.height, 4, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            const std::size_t y = mask.y0 + row;
            for (std::size_t column = 0; column < mask.width; ++column) {
                const std::size_t at = row * mask.width + column;
                const float weight = mask.values[at];
                if (!(weight > 0.0f)) continue;
                const std::size_t x = mask.x0 + column;
                const LightPixel t_behind = transmission_behind(behind, static_cast<double>(x), static_cast<double>(y));
                const LightPixel& b = around.pixels[at];
                LightPixel& v = starless.pixels[y * starless.width + x];
                for (int c = 0; c < 3; ++c) {
                    if (v[c] > b[c] / glow_ratio) {
                        const float excess = (v[c] - b[c] / glow_ratio) * weight;
                        // Cutting the farther planes divided this light by their transmission, so
                        // multiplying restores its observed strength. Behind a transmission of
                        // 0.5, an excess of 0.2 is stored as 0.1.
                        plane_light.pixels[at][c] = t_behind[c] * excess;
                        v[c] -= excess;
                    } else if (may_dim_here && b[c] > 0.0f) {
                        // With a fill of 1.0 and a value of 0.475 the ratio is 0.5. Weight 1 gives
                        // t = 0.5 and lifts the value to 0.95; weight 0.5 gives t = 0.75 and about
                        // 0.63.
                        const float ratio = v[c] / b[c] / glow_ratio;
                        if (ratio < 1.0f) {
                            const float t = 1.0f - (1.0f - std::max(ratio, thickest)) * weight;
                            transmission.values[at][c] = t;
                            v[c] /= t;
                        }
                    }
                }
            }
        }
    });

    const auto glows = [](const LightPixel& p) { return p[0] > 0.0f || p[1] > 0.0f || p[2] > 0.0f; };
    const auto dims = [](const LightPixel& p) { return p[0] < 1.0f || p[1] < 1.0f || p[2] < 1.0f; };
    // Both tests have to run before the images are moved into the plane.
    const bool has_light = std::ranges::any_of(plane_light.pixels, glows);
    const bool has_transmission = std::ranges::any_of(transmission.values, dims);
    if (!has_light && !has_transmission) return std::nullopt;

    DepthPlane plane;
    plane.name = name;
    plane.levels = build_plane_levels(std::move(plane_light));
    plane.mask = mask;
    if (has_transmission) plane.transmission = std::move(transmission);
    plane.origin_x = mask.x0;
    plane.origin_y = mask.y0;
    plane.distance_pc = distance_pc;
    plane.has_light = has_light;
    return plane;
}

}  // namespace vantu::parallax
