#pragma once

// Choosing the stack reference among candidate light frames: among frames whose star score
// is at least 70 % of the best, the flattest sky first; the others after, strongest first.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/progress.hpp"
#include "stacking/reference/reference_score.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// Indices of the scored frames, best first; empty when none is scored.
std::vector<std::size_t> choose_reference_index(std::span<const std::optional<ReferenceScore>> scores);

struct ReferenceCandidates {
    std::size_t reference_index;
    std::vector<std::optional<ReferenceScore>> scores;  // one per path, absent when unscored
};

// Reads and scores the paths in batches of `concurrency` (0 counts as 1) frames at a time;
// StackError::stacking "no frame could be scored as a reference" when none is scored.
// `cancel` is asked on the calling thread while the frames are scored; once it says stop, no
// further frame is begun and the run ends as cancelled.
std::expected<ReferenceCandidates, StackError> score_reference_candidates(
    std::span<const std::filesystem::path> paths, std::size_t concurrency, base::CancelPoll& cancel);

}  // namespace vantu::stacking
