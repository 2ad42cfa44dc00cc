#pragma once

// The distance of a dust cloud from star counts: stars in front of a cloud are as common as in
// clear sky, stars behind it are missing, so the split where the cloud's stars thin out
// against the clear sky's places the dust.

#include <cstddef>
#include <optional>
#include <vector>

namespace vantu::parallax {

struct StarCountDistance {
    double distance = 0.0;  // parsecs
    double lower = 0.0;
    double upper = 0.0;
    std::size_t stars_in_front = 0;
    double behind_to_front = 0.0;  // at most 0.7
};

// `cloud` are the distances of the stars seen through the cloud, `reference` those of the
// clear sky, `area_ratio` the clear area over the cloud's. None with fewer than 10 of either
// or without a split that stands out.
std::optional<StarCountDistance> cloud_distance_from_star_counts(std::vector<double> cloud,
                                                                 std::vector<double> reference, double area_ratio);

}  // namespace vantu::parallax
