#pragma once

// ChannelReferenceSelection: which light a stack aligned to a reference image took as its
// channel reference, and why each earlier one was skipped.

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "python/binding/class_object.hpp"

namespace vantu::python {

struct ChannelReferenceSelectionRecord {
    std::uint64_t index = 0;
    std::filesystem::path path;  // as the caller passed it
    std::vector<std::tuple<std::uint64_t, std::filesystem::path, std::string>> skipped;  // (index, path, reason)
};

using ChannelReferenceSelectionInstance = FrozenInstance<ChannelReferenceSelectionRecord>;

ClassDefinition& channel_reference_selection_class();

}  // namespace vantu::python
