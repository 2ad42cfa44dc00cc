#pragma once

// What a history provider hands the provider cascade: the element set with its provenance and
// the time the provider was asked for.

#include "satellites/satellite_catalog.hpp"

namespace vantu::satellites::history {

struct HistoryResult {
    SatelliteCatalog catalog;  // retrieval time and provenance set
    double query_epoch;        // Unix seconds
};

}  // namespace vantu::satellites::history
