/*
 * Builds the list of edges that view_inside_image tests. Three fixed distances get all four edges;
 * each depth plane gets a threshold from its own light, and then its pixels along the image border
 * are compared with it. Planes with no flagged edge are left out, so they add nothing to the work
 * per frame.
 */
#include "parallax/camera_fit/light_edge_flags.hpp"

#include <cstddef>

namespace vantu::parallax {
namespace {

float brightness(const LightPixel& pixel) { return pixel[0] + pixel[1] + pixel[2]; }

// 5 % of the mean brightness of the plane's light over the pixels inside its mask.
float light_threshold(const DepthPlane& plane, const LightImage& light) {
    // Mask pixels outside the light's rectangle still count in the divisor: 10 pixels of
    // brightness 3 and 10 uncovered ones average 1.5, which gives 0.075. An empty mask gives 0, so
    // any positive brightness exceeds it.
    const PlaneMask& mask = plane.mask;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t row = 0; row < mask.height; ++row)
        for (std::size_t column = 0; column < mask.width; ++column) {
            if (!(mask.values[row * mask.width + column] >= 0.5f)) continue;
            ++count;
            const std::size_t x = mask.x0 + column;
            const std::size_t y = mask.y0 + row;
            // Checked before the subtractions, which are unsigned and would wrap.
            if (x < plane.origin_x || y < plane.origin_y) continue;
            const std::size_t lx = x - plane.origin_x;
            const std::size_t ly = y - plane.origin_y;
            if (lx < light.width && ly < light.height) sum += brightness(light.pixels[ly * light.width + lx]);
        }
    return static_cast<float>(sum / static_cast<double>(count > 0 ? count : 1)) * 0.05f;
}

bool column_brighter(const LightImage& light, std::size_t column, float threshold) {
    if (column >= light.width) return false;
    for (std::size_t y = 0; y < light.height; ++y)
        if (brightness(light.pixels[y * light.width + column]) > threshold) return true;
    return false;
}

bool row_brighter(const LightImage& light, std::size_t row, float threshold) {
    if (row >= light.height) return false;
    for (std::size_t x = 0; x < light.width; ++x)
        if (brightness(light.pixels[row * light.width + x]) > threshold) return true;
    return false;
}

}  // namespace

std::vector<EdgeCheck> light_edge_flags(const Scene& scene) {
    std::vector<EdgeCheck> checks;
    for (double distance : {scene.background_pc, scene.unmatched_pc, scene.far_pc})
        checks.push_back({distance, true, true, true, true, false});
    const LightImage& background = scene.field_layer->front();
    const std::size_t width = background.width;
    const std::size_t height = background.height;
    const LightImage no_light;
    for (const DepthPlane& plane : *scene.planes) {
        const LightImage& light = plane.levels.empty() ? no_light : plane.levels.front();
        const float m = light_threshold(plane, light);
        const std::size_t lx = plane.origin_x;
        const std::size_t ly = plane.origin_y;
        // An edge the light does not lie on counts only under a negative threshold.
        const bool any_row = m < 0.0f && light.height > 0;
        const bool any_column = m < 0.0f && light.width > 0;
        // The last flag lets the inside test skip this plane in frames where its fade is 0.
        EdgeCheck check{plane.distance_pc, false, false, false, false, true};
        check.left = lx == 0 ? column_brighter(light, 0, m) : any_row;
        check.top = ly == 0 ? row_brighter(light, 0, m) : any_column;
        // The image's last column in the light's own coordinates: width 100 and origin 40 give
        // column 59, and a light narrower than 60 has nothing there. The comparison keeps the
        // unsigned subtraction from wrapping when the origin lies past the image.
        check.right = lx + 1 <= width ? column_brighter(light, width - 1 - lx, m) : any_row;
        check.bottom = ly + 1 <= height ? row_brighter(light, height - 1 - ly, m) : any_column;
        if (check.left || check.top || check.right || check.bottom) checks.push_back(check);
    }
    return checks;
}

}  // namespace vantu::parallax
