#pragma once

// Where a star is drawn: a star seen through opaque dust (from a given map) is brought in front
// of it, and one behind an opaque part of a plane's transmission map in front of that plane.
// Composition draws by this rule and the dust note counts by it.

#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// A dust layer that dims anything: one with at least one cell.
const DustLayer* scene_dust(const Scene& scene);

double effective_star_distance(const Scene& scene, const SceneStar& star);

}  // namespace vantu::parallax
