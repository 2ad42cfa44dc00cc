#pragma once

// The FITS keyword form of a Wcs: the ordered card list (TAN projection, 1-indexed CRPIX, SIP
// sets when distorted) and its 80-column header text.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/wcs/wcs.hpp"

namespace vantu::core {

// Text (CTYPE, CUNIT), Integer (SIP orders) or Real (everything else).
using WcsCardValue = std::variant<std::string, std::uint8_t, double>;

struct WcsCard {
    std::string keyword;  // at most 8 characters
    WcsCardValue value;
};

// CTYPE1/2, CUNIT1/2, EQUINOX, CRVAL1/2, CRPIX1/2, CD1_1..CD2_2, then with distortion the
// A/B orders and coefficients and, when the distortion has an inverse, the AP/BP orders and
// coefficients. Each coefficient set stops at the shorter of its list and its term list.
// Cannot fail.
std::vector<WcsCard> wcs_fits_cards(const Wcs& wcs);

// Keyword of the coefficient of term (p, q) of a set ("A", "B", "AP", "BP"): "A_0_2".
std::string sip_coefficient_keyword(const char* set, SipTerm term);

// The cards as 80-column text without separators, ending with an END card. Reals are written
// with 13 decimals in scientific form ("2.0000000000000E3").
std::string wcs_header_text(const Wcs& wcs);

}  // namespace vantu::core
