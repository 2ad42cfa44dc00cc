#pragma once

// MasterResult: what a master build reports to Python, read-only, made only by the engine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/binding/class_object.hpp"

namespace vantu::python {

struct MasterResultRecord {
    std::filesystem::path output;  // in the caller's form
    std::string kind;              // "bias", "dark" or "flat"
    std::uint64_t width, height, channels;
    std::uint64_t input_frames, accepted_samples, rejected_samples, fallback_pixels;
    bool bias_subtracted, dark_subtracted, normalized;
    std::optional<double> exposure_seconds;
    // Per integrated input, in combine order: (accepted samples, rejected samples).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> input_statistics;
    // The inputs left out of the master, in input order: (path as given, reason).
    std::vector<std::pair<std::filesystem::path, std::string>> rejected_inputs;
};

using MasterResultInstance = FrozenInstance<MasterResultRecord>;

ClassDefinition& master_result_class();

}  // namespace vantu::python
