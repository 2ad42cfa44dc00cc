#pragma once

// The metadata document of a stack about to be saved.

#include <cstdint>
#include <expected>
#include <string>

#include "stacking/context/context_metadata.hpp"
#include "stacking/live/live_stack.hpp"

namespace vantu::stacking {

// Fails with "input path {} is not valid UTF-8" or "reference image path {} is not valid
// UTF-8" when a path cannot be stored as text.
std::expected<ContextMetadata, std::string> build_context_metadata(const LiveStack& stack, std::uint32_t version);

}  // namespace vantu::stacking
