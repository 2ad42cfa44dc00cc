/*
 * Starts from the star's own distance and replaces it wherever the dust or a plane is opaque at
 * the star's place in the unmoved image.
 */
#include "parallax/compose/star_distance_rule.hpp"

#include <cmath>

#include "parallax/dust/dust_layer.hpp"

namespace vantu::parallax {

namespace {

constexpr float opaque_transmission = 0.05f;

}  // namespace

const DustLayer* scene_dust(const Scene& scene) {
    return scene.dust && !scene.dust->values.empty() ? scene.dust.get() : nullptr;
}

double effective_star_distance(const Scene& scene, const SceneStar& star) {
    if (star.is_galaxy) return star.distance_pc;
    double distance = star.distance_pc;
    const DustLayer* dust = scene_dust(scene);
    if (dust != nullptr && dust->from_given_map && distance > scene.background_pc &&
        sample_dust_transmission(*dust, star.x, star.y) <= opaque_transmission)
        distance = scene.dust_pc;
    for (const DepthPlane& plane : *scene.planes) {
        // Compares with the distance as already moved: a star at 1000 behind opaque planes at 500
        // and then 800 goes to 450, and the second plane is skipped.
        if (!plane.transmission || !(plane.distance_pc < distance)) continue;
        const LightPixel t = sample_plane_transmission(*plane.transmission, star.x, star.y);
        // The largest channel, not-a-number values ignored (all three not a number: not opaque).
        const float largest = std::fmax(std::fmax(t[0], t[1]), t[2]);
        // One channel above the limit is enough to leave the star where it is.
        if (largest <= opaque_transmission) distance = 0.9 * plane.distance_pc;
    }
    return distance;
}

}  // namespace vantu::parallax
