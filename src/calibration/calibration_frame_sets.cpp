/*
 * Selects calibration frames that fit together and orders frames by their distance in time from a
 * reference. Grouping tries each candidate in turn as the anchor and stops at the first group that
 * is large enough, so the order of the list affects the result. The copying variant maps the
 * selected positions back to frames, and the input is left unchanged.
 */
#include "calibration/calibration_frame_sets.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "calibration/matching_rules.hpp"

namespace vantu::calibration {
namespace {

// A stored NaN or infinity counts as a missing value.
bool usable(const std::optional<double>& value) { return value && std::isfinite(*value); }

// |a - b| with the difference wrapping in signed 64-bit arithmetic.
std::uint64_t time_distance(std::int64_t a, std::int64_t b) {
    // Unsigned subtraction avoids signed overflow, which is undefined. For 100 and 160 the
    // difference is -60 and the result 60; negating in unsigned arithmetic also handles the lowest
    // 64-bit value, whose magnitude has no signed form.
    const auto difference = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
    return difference < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(difference)
                          : static_cast<std::uint64_t>(difference);
}

bool compatible(const FrameSignature& anchor, const FrameSignature& candidate, bool flats,
                const MatchTolerances& tolerances) {
    // The limit is inclusive, and the negated comparison makes a NaN tolerance reject the pair.
    if (usable(anchor.camera_temp_c) && usable(candidate.camera_temp_c) &&
        !(tolerances.master_temperature_c >= std::fabs(*anchor.camera_temp_c - *candidate.camera_temp_c)))
        return false;
    if (!flats) return true;
    if (anchor.captured_at_unix && candidate.captured_at_unix &&
        time_distance(*anchor.captured_at_unix, *candidate.captured_at_unix) > tolerances.flat_session_seconds)
        return false;
    return rotation_matches(anchor.rotation_deg, candidate.rotation_deg, tolerances.rotation_deg);
}

}  // namespace

std::vector<std::size_t> coherent_subset_indices(std::span<const FrameSignature> candidates, bool flats,
                                                 std::uint64_t minimum, const MatchTolerances& tolerances) {
    std::optional<std::vector<std::size_t>> fallback;
    for (std::size_t anchor = 0; anchor < candidates.size(); ++anchor) {
        std::vector<std::size_t> group;
        // The anchor is tested against itself too. With a tolerance of 2 degrees, an anchor at -10
        // takes in both -8.5 and -11.5, although those two are 3 degrees apart.
        for (std::size_t j = 0; j < candidates.size(); ++j)
            if (compatible(candidates[anchor], candidates[j], flats, tolerances)) group.push_back(j);
        // The emptiness test matters when `minimum` is 0, where an empty group would otherwise be
        // accepted.
        if (!group.empty() && group.size() >= minimum) return group;
        if (!fallback) fallback = std::move(group);
    }
    return fallback.value_or(std::vector<std::size_t>());
}

std::vector<FrameSignature> coherent_subset(std::span<const FrameSignature> candidates, bool flats,
                                            std::uint64_t minimum, const MatchTolerances& tolerances) {
    std::vector<FrameSignature> subset;
    for (std::size_t position : coherent_subset_indices(candidates, flats, minimum, tolerances))
        subset.push_back(candidates[position]);
    return subset;
}

std::vector<FrameSignature> sort_by_proximity(std::span<const FrameSignature> frames,
                                              std::optional<std::int64_t> reference_unix) {
    std::vector<FrameSignature> sorted(frames.begin(), frames.end());
    if (!reference_unix) return sorted;
    const auto key = [&](const FrameSignature& frame) {
        // The largest possible distance is 2^63, so the maximum value sorts frames without a time
        // behind all others.
        return frame.captured_at_unix ? time_distance(*frame.captured_at_unix, *reference_unix)
                                      : std::numeric_limits<std::uint64_t>::max();
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const FrameSignature& a, const FrameSignature& b) { return key(a) < key(b); });
    return sorted;
}

}  // namespace vantu::calibration
