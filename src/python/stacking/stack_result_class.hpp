#pragma once

// StackResult: what stacking files in one call produced, read-only, made only by the engine.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "python/binding/class_object.hpp"
#include "python/stacking/frame_disposition_class.hpp"

namespace vantu::python {

struct StackResultRecord {
    std::filesystem::path output;
    std::uint32_t accepted_frames = 0;
    std::uint32_t rejected_frames = 0;
    std::uint64_t width = 0, height = 0, channels = 0;
    std::filesystem::path reference_light;
    std::vector<FrameDispositionRecord> frames;  // push order
    std::uint64_t rejected_samples = 0;
};

using StackResultInstance = FrozenInstance<StackResultRecord>;

ClassDefinition& stack_result_class();

}  // namespace vantu::python
