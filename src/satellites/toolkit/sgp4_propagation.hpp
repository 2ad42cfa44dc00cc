#pragma once

// SGP4 propagation of one element set over a list of instants: either a failure for the
// element as a whole, or per instant a TEME position and velocity and an error code (see
// Sgp4Outputs). Times since epoch count UTC minutes without leap seconds.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "satellites/toolkit/leap_seconds.hpp"
#include "satellites/toolkit/omm_record.hpp"
#include "satellites/toolkit/sgp4_model.hpp"
#include "satellites/toolkit/tle_record.hpp"

namespace vantu::satellites::toolkit {

// The mean elements of a record; SGP4-XP sets (ephemeris type 4) are refused.
std::expected<MeanElements, Sgp4InitError> mean_elements_of(const TleRecord& record);
std::expected<MeanElements, Sgp4InitError> mean_elements_of(const OmmRecord& record);

struct Sgp4Propagation {
    std::vector<double> position_m;    // 3 per instant, TEME
    std::vector<double> velocity_m_s;  // 3 per instant, TEME
    std::vector<std::int32_t> error;   // 1 per instant, 0 for success
};

std::expected<Sgp4Propagation, Sgp4InitError> propagate_sgp4(const MeanElements& elements,
                                                             std::span<const Instant> instants);

// The epoch as an instant.
Instant epoch_instant(const MeanElements& elements);

}  // namespace vantu::satellites::toolkit
