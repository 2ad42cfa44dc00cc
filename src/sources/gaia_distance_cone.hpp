#pragma once

// The Gaia DR3 stars of one cone with parallaxes and EDR3 geometric distances. Each level asks
// the ESA archive and then the GAVO mirror synchronously; when both fail and one of them timed
// out or hit the row limit, the circle is split into four overlapping ones queried at once
// (two levels deep at most); otherwise a TAP job runs at the ESA archive, then at the mirror.

#include <array>
#include <expected>
#include <string>

#include "base/progress.hpp"
#include "sources/gaia_photometry_cone.hpp"
#include "sources/gaia_tap_service.hpp"
#include "sources/sources_client.hpp"
#include "sources/sources_error.hpp"

namespace vantu::sources {

// The answer's CSV text, or the merge of the sub-circles' texts. A cancel ends the whole query
// (running sub-levels stop, accepted jobs are still deleted). The client's notes may be
// called from several threads; they are called one at a time.
std::expected<std::string, SourcesError> query_gaia_distance_cone(const SourcesClient& client, const GaiaCone& cone,
                                                                  base::CancelPoll& cancel);

// The CSV text of one service's job, checked for the row limit and readable as distances.
std::expected<std::string, SourcesError> run_distance_tap_job(const SourcesClient& client, GaiaTapService service,
                                                              const GaiaCone& cone, base::CancelPoll& cancel);

// The ADQL text of the distance query at a service.
std::string distance_query(GaiaTapService service, const GaiaCone& cone);

// The four sub-circles of a split, south-west, south-east, north-west, north-east: centred on
// the tangent-plane offsets of half the radius, each circumscribing its quadrant, widened 2%.
std::array<GaiaCone, 4> split_cone(const GaiaCone& cone);

}  // namespace vantu::sources
