#pragma once

// The JSON object the Python entry hands over as a dict: every PhotoMetadata field (null
// when absent) and, when the caller gave the decoded image size, the scale hint and
// ranges. Keys come in ascending byte order; text values are escaped by the JSON writer.

#include <cstdint>
#include <optional>
#include <string>

#include "core/photo_metadata/photo_metadata.hpp"

namespace vantu::core::photo_metadata {

struct PhotoImageSize {
    std::uint32_t width;
    std::uint32_t height;
};

std::string photo_metadata_json(const PhotoMetadata& metadata, std::optional<PhotoImageSize> size);

}  // namespace vantu::core::photo_metadata
