#pragma once

// One two-line element set as read from its fixed columns.

#include <cstdint>
#include <string>

namespace vantu::satellites::toolkit {

struct TleRecord {
    std::string name;         // the name line less a leading "0 "; empty for a two-line record
    std::string designator;   // international designator, columns 10-17 of line 1, trimmed ("98067A")
    std::uint32_t catalog_number = 0;  // Alpha-5 numbers read as their value ("A0000" is 100000)
    char classification = 'U';
    std::int64_t epoch_utc_us = 0;      // UTC microseconds since 1970-01-01
    double mean_motion_dot = 0.0;       // revolutions per day squared, halved as the line holds it
    double mean_motion_ddot = 0.0;      // revolutions per day cubed, divided by 6
    double bstar = 0.0;                 // per Earth radius
    int ephemeris_type = 0;
    int element_set_number = 0;
    double inclination_deg = 0.0;
    double right_ascension_deg = 0.0;
    double eccentricity = 0.0;
    double argument_of_perigee_deg = 0.0;
    double mean_anomaly_deg = 0.0;
    double mean_motion_rev_per_day = 0.0;
    std::int64_t revolution_number = 0;
};

}  // namespace vantu::satellites::toolkit
