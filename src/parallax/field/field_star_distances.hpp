#pragma once

// The catalogue stars with distances that lie on the image, and the sky cones they are
// gathered in.

#include <vector>

#include "sources/gaia_distance_csv.hpp"
#include "sources/hipparcos_csv.hpp"

namespace vantu::parallax {

struct SkyCone {
    double ra;  // degrees
    double dec;
    double radius;
};

struct FieldStarDistances {
    std::vector<sources::GaiaDistanceStar> gaia;
    std::vector<sources::HipparcosStar> hipparcos;
};

}  // namespace vantu::parallax
