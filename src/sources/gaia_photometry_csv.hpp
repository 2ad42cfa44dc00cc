#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "sources/sources_error.hpp"

namespace vantu::sources {

// One Gaia DR3 star of a photometry cone: position at J2016.0 in degrees, proper motions in
// mas/yr; an optional value is empty where the archive gave no finite number.
struct GaiaPhotometryStar {
    double ra;
    double dec;
    std::optional<double> pmra;
    std::optional<double> pmdec;
    float g;
    std::optional<float> bp;
    std::optional<float> rp;
    std::optional<float> ruwe;
};

// The stars of a photometry answer in answer order; rows without a usable ra, dec or G are
// skipped. A text without a line, or whose header lacks a column, is `MalformedAnswer`.
std::expected<std::vector<GaiaPhotometryStar>, SourcesError> parse_gaia_photometry_csv(std::string_view text);

}  // namespace vantu::sources
