#include "parallax/scene/scene.hpp"

#include <algorithm>
#include <cmath>

namespace vantu::parallax {
namespace {
#include "parallax/light/pixel_quad_body.inl"
#include "parallax/scene/plane_transmission_body.inl"
}  // namespace

LightPixel sample_plane_transmission(const PlaneTransmission& map, double x, double y) {
    return plane_transmission_at(map, x, y);
}

std::vector<const PlaneTransmission*> dimming_planes_before(const std::vector<DepthPlane>& planes,
                                                            double background_pc) {
    std::vector<const PlaneTransmission*> dimming;
    for (const DepthPlane& plane : planes)
        if (plane.distance_pc < background_pc && plane.transmission) dimming.push_back(&*plane.transmission);
    return dimming;
}

std::size_t count_stars_behind_opaque_planes(const std::vector<SceneStar>& stars,
                                             const std::vector<DepthPlane>& planes) {
    std::size_t count = 0;
    for (const SceneStar& star : stars) {
        if (star.is_galaxy) continue;
        const bool hidden = std::any_of(planes.begin(), planes.end(), [&](const DepthPlane& plane) {
            if (!plane.transmission || !(plane.distance_pc < star.distance_pc)) return false;
            const LightPixel t = sample_plane_transmission(*plane.transmission, star.x, star.y);
            return std::max({t[0], t[1], t[2]}) <= 0.05f;
        });
        if (hidden) ++count;
    }
    return count;
}

}  // namespace vantu::parallax
