#pragma once

// Whether catalog stars lie within a sky cone, with the trigonometry of the centre and the
// radius worked out once for all the stars of a read. A star exactly on the rim is inside.

#include <cmath>
#include <numbers>

namespace vantu::core::catalog {

class ConeMembership {
public:
    ConeMembership(double ra_deg, double dec_deg, double radius_deg)
        : ra_deg_(ra_deg), sin_dec_(std::sin(to_radians(dec_deg))), cos_dec_(std::cos(to_radians(dec_deg))),
          cos_radius_(std::cos(to_radians(radius_deg))) {}

    // False only when the cosine of the distance is below the radius's (not-a-number: inside).
    bool contains(double ra_deg, double dec_deg) const {
        const double delta = to_radians(dec_deg);
        const double cos_distance =
            std::sin(delta) * sin_dec_ + std::cos(delta) * cos_dec_ * std::cos(to_radians(ra_deg - ra_deg_));
        return !(cos_distance < cos_radius_);
    }

private:
    // Rounded as the catalog builders round: the product first, then the division.
    static double to_radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

    double ra_deg_;
    double sin_dec_;
    double cos_dec_;
    double cos_radius_;
};

}  // namespace vantu::core::catalog
