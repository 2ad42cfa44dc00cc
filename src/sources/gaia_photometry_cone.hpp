#pragma once

// The Gaia DR3 photometry of one cone: a TAP job at the ESA archive and, when that fails in
// any way but a cancel, at the GAVO mirror.

#include <expected>
#include <string>
#include <vector>

#include "base/progress.hpp"
#include "sources/gaia_photometry_csv.hpp"
#include "sources/gaia_tap_service.hpp"
#include "sources/sources_client.hpp"
#include "sources/sources_error.hpp"

namespace vantu::sources {

struct GaiaCone {
    double ra;          // degrees
    double dec;         // degrees
    double radius_deg;  // in (0, 90]
    float max_mag;      // faintest G included
};

// A finite centre, a radius in (0, 90] degrees and a finite magnitude limit.
bool is_valid_cone(const GaiaCone& cone);

// The stars in answer order (ascending G). When both services fail, the ESA archive's error.
std::expected<std::vector<GaiaPhotometryStar>, SourcesError> fetch_gaia_photometry_cone(const SourcesClient& client,
                                                                                       const GaiaCone& cone,
                                                                                       base::CancelPoll& cancel);

// The CSV text of one service's job, checked for the row limit and readable as photometry.
std::expected<std::string, SourcesError> run_photometry_tap_job(const SourcesClient& client, GaiaTapService service,
                                                                const GaiaCone& cone, base::CancelPoll& cancel);

// The ADQL text of the photometry query at a service.
std::string photometry_query(GaiaTapService service, const GaiaCone& cone);

}  // namespace vantu::sources
