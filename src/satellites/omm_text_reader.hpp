#pragma once

// OMM JSON text to a catalog: an array of OMM objects, or one object, all or nothing.

#include <expected>
#include <string_view>

#include "satellites/satellite_catalog.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::satellites {

// Parse with the reader's refusal, NoRecords for an empty array.
std::expected<SatelliteCatalog, SatelliteError> parse_omm_json(std::string_view text, std::string_view source);

}  // namespace vantu::satellites
