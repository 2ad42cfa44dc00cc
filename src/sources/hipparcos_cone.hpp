#pragma once

// The Hipparcos stars of one cone: one synchronous ADQL query to the VizieR TAP service.

#include <expected>
#include <string>

#include "base/progress.hpp"
#include "sources/sources_client.hpp"
#include "sources/sources_error.hpp"

namespace vantu::sources {

// The answer's CSV text as received, known to pass `parse_hipparcos_csv`.
std::expected<std::string, SourcesError> query_vizier_hipparcos(const SourcesClient& client, double ra, double dec,
                                                                double radius_deg, base::CancelPoll& cancel);

// The ADQL text of the Hipparcos query.
std::string hipparcos_query(double ra, double dec, double radius_deg);

}  // namespace vantu::sources
