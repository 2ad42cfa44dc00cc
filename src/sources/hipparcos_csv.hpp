#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "sources/sources_error.hpp"

namespace vantu::sources {

// One star of the Hipparcos new reduction (VizieR "I/311/hip2"): ICRS position at J1991.25 in
// degrees, parallax in mas, pmra (times cos dec) and pmdec in mas/yr; an optional value is
// empty where the answer gave no finite number (pm*: also when the answer lacks the column).
struct HipparcosStar {
    std::uint32_t hip;
    double ra;
    double dec;
    std::optional<double> parallax;
    std::optional<double> parallax_error;
    std::optional<float> hp_mag;
    std::optional<double> pmra;
    std::optional<double> pmdec;
};

// The stars in answer order; rows without a usable HIP number (truncated, 0 to 2^32 - 1), RA
// or Dec are skipped. A text without a line, or lacking a required column, is
// `HipparcosMalformed`.
std::expected<std::vector<HipparcosStar>, SourcesError> parse_hipparcos_csv(std::string_view text);

}  // namespace vantu::sources
