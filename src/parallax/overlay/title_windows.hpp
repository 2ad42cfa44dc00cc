#pragma once

// When each tour stop's title shows: faded in before the camera arrives and out after it
// leaves; a looping tour's first stop also carries the closing stop's title across the seam.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parallax/overlay/label_plan.hpp"

namespace vantu::parallax {

// Per frame of `frame_count`; empty when no stop has a title or the titles do not match the
// stops' (arrive, leave) times.
std::vector<FrameTitles> plan_title_opacity(const std::vector<std::optional<std::string>>& titles,
                                            const std::vector<std::pair<double, double>>& stop_times,
                                            std::uint64_t frame_count, bool tour_loop);

}  // namespace vantu::parallax
