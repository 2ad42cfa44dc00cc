#pragma once

// One CCSDS OMM element set as read from JSON. Absent keywords stay empty; the epoch and the
// seven mean elements are always present.

#include <cstdint>
#include <optional>
#include <string>

namespace vantu::satellites::toolkit {

struct OmmRecord {
    std::optional<std::string> ccsds_omm_vers, originator, classification, message_id, object_name, object_id,
        center_name, ref_frame, ref_frame_epoch, time_system, mean_element_theory, classification_type;
    std::int64_t epoch_utc_us = 0;  // UTC microseconds since 1970-01-01
    double mean_motion = 0.0;       // revolutions per day
    double eccentricity = 0.0;
    double inclination = 0.0;  // degrees, as the angles below
    double ra_of_asc_node = 0.0;
    double arg_of_pericenter = 0.0;
    double mean_anomaly = 0.0;
    double bstar = 0.0;
    std::optional<double> gm, mass, solar_rad_area, drag_area, solar_rad_coeff, drag_coeff, bterm, mean_motion_dot,
        mean_motion_ddot, agom;
    std::optional<std::int64_t> ephemeris_type, element_set_no, rev_at_epoch;
    std::optional<std::uint32_t> norad_cat_id;

    bool operator==(const OmmRecord&) const = default;
};

}  // namespace vantu::satellites::toolkit
