#pragma once

// ReferenceScore and ReferenceChoice: how good each frame would be as the stack reference,
// and the reference chosen. Read-only, made only by the engine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "python/binding/class_object.hpp"
#include "stacking/reference/reference_score.hpp"

namespace vantu::python {

struct ReferenceChoiceRecord {
    std::uint64_t reference_index = 0;
    std::filesystem::path reference_path;
    std::vector<std::uint64_t> ranking;  // scored frames, best first
    std::vector<std::optional<stacking::ReferenceScore>> scores;  // one per frame given
};

using ReferenceScoreInstance = FrozenInstance<stacking::ReferenceScore>;
using ReferenceChoiceInstance = FrozenInstance<ReferenceChoiceRecord>;

ClassDefinition& reference_score_class();
ClassDefinition& reference_choice_class();

}  // namespace vantu::python
