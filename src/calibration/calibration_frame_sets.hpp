#pragma once

// Which calibration frames may be averaged into one master, and the order of preference by
// capture time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "calibration/frame_signature.hpp"
#include "calibration/match_tolerances.hpp"

namespace vantu::calibration {

// The first anchor (in list order) whose group of compatible candidates reaches `minimum`;
// when none does, the first candidate's group, which the caller must check for length.
// Members are compared with the anchor only. Temperatures must lie within
// master_temperature_c; for flats also capture times within flat_session_seconds and
// rotations within rotation_deg. A field missing on either side never breaks a group.
std::vector<std::size_t> coherent_subset_indices(std::span<const FrameSignature> candidates, bool flats,
                                                 std::uint64_t minimum, const MatchTolerances& tolerances);

// Copies of the candidates at the positions above, in that order.
std::vector<FrameSignature> coherent_subset(std::span<const FrameSignature> candidates, bool flats,
                                            std::uint64_t minimum, const MatchTolerances& tolerances);

// Copies ordered by |captured_at_unix - reference| ascending (stable), frames without a
// capture time last; no reference time keeps the given order.
std::vector<FrameSignature> sort_by_proximity(std::span<const FrameSignature> frames,
                                              std::optional<std::int64_t> reference_unix);

}  // namespace vantu::calibration
