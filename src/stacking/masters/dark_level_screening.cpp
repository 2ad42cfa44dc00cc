/*
 * Measures a dark's level and noise with medians over a thinned set of samples, then compares a
 * set of darks with the lowest level among them. The figures from dark_level_and_noise are the
 * input of screen_dark_levels, whose reasons keep the order of the levels.
 */
#include "stacking/masters/dark_level_screening.hpp"

#include <cmath>

#include "base/float_text.hpp"
#include "base/robust_stats.hpp"
#include "base/total_order.hpp"

namespace vantu::stacking {

DarkLevel dark_level_and_noise(std::span<const float> samples) {
    std::vector<float> taken;
    taken.reserve(samples.size() / 16 + 1);
    for (std::size_t i = 0; i < samples.size(); i += 16)
        if (std::isfinite(samples[i])) taken.push_back(samples[i]);
    // A dark with no finite value among the samples taken reports level 0 and noise 0.
    if (taken.empty()) return {0.0f, 0.0f};
    const float level = base::median(taken);
    return {level, base::mad_to_sigma * base::median_absolute_deviation(taken, level)};
}

std::vector<std::optional<std::string>> screen_dark_levels(std::span<const DarkLevel> levels, float sigma_limit) {
    std::vector<std::optional<std::string>> reasons(levels.size());
    if (levels.empty()) return reasons;
    std::size_t quietest = 0;
    for (std::size_t i = 1; i < levels.size(); ++i)
        if (base::total_order_less(levels[i].level, levels[quietest].level)) quietest = i;
    const DarkLevel base_level = levels[quietest];
    const float threshold = base_level.level + sigma_limit * base_level.noise;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const float level = levels[i].level;
        // A lowest level of 100 with noise 5 and a limit of 3 gives a threshold of 115: 115
        // passes, 120 gets a reason. The negated test also lets a NaN level pass.
        if (!(level > threshold)) continue;
        reasons[i] = "stray light: level " + base::format_fixed(level, 1) + " sits " +
                     base::format_fixed(level - base_level.level, 1) + " above the quietest dark, more than " +
                     base::format_shortest_plain_f32(sigma_limit) + " times its pixel noise of " +
                     base::format_fixed(base_level.noise, 1);
    }
    return reasons;
}

}  // namespace vantu::stacking
