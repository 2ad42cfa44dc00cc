#pragma once

// Reading a TAN or TAN-SIP Wcs back from FITS WCS keywords held by any keyword lookup:
// the CD form, CDELT with PC, CDELT with CROTA2, LONPOLE, and the SIP sets.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/wcs/wcs.hpp"

namespace vantu::core {

// A lookup that must not be absorbed into "absent" (an interrupt, say) stops the read. The
// lookup keeps what it needs to report; the reader only passes the stop on.
struct HeaderLookupStopped {};

template <typename T>
using HeaderLookupResult = std::expected<std::optional<T>, HeaderLookupStopped>;

// A header as the reader sees it: each keyword either absent or a value of the wanted kind.
class HeaderLookup {
public:
    // The value when it is text; anything else is absent.
    virtual HeaderLookupResult<std::string> text(std::string_view keyword) = 0;
    // The value when it is a number or text that parse_header_number_text accepts.
    virtual HeaderLookupResult<double> number(std::string_view keyword) = 0;

protected:
    ~HeaderLookup() = default;
};

// base::parse_float_text of the text trimmed of surrounding Unicode white space.
std::optional<double> parse_header_number_text(std::string_view text);

// None when the keywords do not describe a TAN solution this model holds exactly: CTYPE1/2 not
// starting with "RA---TAN"/"DEC--TAN", a missing CRVAL or CRPIX, CUNIT other than degrees, no CD
// and no CDELT pair, matrix forms that disagree, a non-finite or zero CD determinant, a
// non-finite CRVAL or LONPOLE, SIP orders without "-SIP" in CTYPE1, PV terms without a SIP
// distortion, or a lookup-table or plate-polynomial distortion. SIP sets are read only when CTYPE1 holds "-SIP"; a
// header without AP/BP orders gives empty inverse lists. LONPOLE is folded into the matrix.
std::expected<std::optional<Wcs>, HeaderLookupStopped> wcs_from_header(HeaderLookup& header);

}  // namespace vantu::core
