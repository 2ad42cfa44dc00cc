#pragma once

// Stray-light screening of darks: a dark whose level sits more than k times the quietest
// dark's pixel noise above that dark's level saw light and is left out.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantu::stacking {

struct DarkLevel {
    float level;  // median of every 16th sample that is finite
    float noise;  // 1.4826 × their median absolute deviation from the level
};

DarkLevel dark_level_and_noise(std::span<const float> samples);

// One optional reason per input: the stray-light text for each dark above the threshold.
std::vector<std::optional<std::string>> screen_dark_levels(std::span<const DarkLevel> levels, float sigma_limit);

}  // namespace vantu::stacking
