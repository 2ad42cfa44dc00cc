#pragma once

// A local element file: OMM JSON when its first non-white-space character is "{" or "[",
// TLE text otherwise (an empty file included).

#include <expected>
#include <filesystem>

#include "satellites/satellite_catalog.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::satellites {

// Read when the file cannot be read or is not UTF-8; the source is the path's display form.
std::expected<SatelliteCatalog, SatelliteError> open_element_file(const std::filesystem::path& path);

}  // namespace vantu::satellites
