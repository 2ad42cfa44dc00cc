#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "sources/sources_error.hpp"

namespace vantu::sources {

// One Gaia DR3 star with its EDR3 geometric distances: position at J2016.0 in degrees, proper
// motions in mas/yr, parallax in mas, distances in parsecs; an optional value is empty where
// the archive gave no finite number (bp_rp: unless both magnitudes were finite).
struct GaiaDistanceStar {
    double ra;
    double dec;
    float g;
    std::optional<float> bp_rp;
    std::optional<double> pmra;
    std::optional<double> pmdec;
    std::optional<double> parallax;
    std::optional<double> parallax_error;
    std::optional<double> r_med_geo;
    std::optional<double> r_lo_geo;
    std::optional<double> r_hi_geo;
};

// The stars of a distance answer in answer order; rows without a usable ra, dec or G are
// skipped. A text without a line, or whose header lacks a column, is `MalformedAnswer`.
std::expected<std::vector<GaiaDistanceStar>, SourcesError> parse_gaia_distance_csv(std::string_view text);

// Whether parse_gaia_distance_csv reads the text, told from its header alone.
bool is_gaia_distance_answer(std::string_view text);

}  // namespace vantu::sources
