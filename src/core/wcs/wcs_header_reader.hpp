#pragma once

// Reading a TAN or TAN-SIP Wcs back from FITS WCS keywords held by any keyword lookup:
// the CD form, CDELT with PC, CDELT with CROTA2, LONPOLE, the SIP sets, either axis order.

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
    // The value when it is a number; NaN when the keyword holds something else (text, a
    // boolean), which the reader refuses as it refuses every non-finite number.
    virtual HeaderLookupResult<double> number(std::string_view keyword) = 0;

protected:
    ~HeaderLookup() = default;
};

// None when the keywords do not describe a TAN solution this model holds exactly: the types not
// "RA---TAN"/"DEC--TAN" in either order, a number keyword holding anything but a finite number,
// CUNIT other than degrees, no CD and no CDELT pair, matrix forms that disagree, a zero CD
// determinant, SIP orders without "-SIP" in the right ascension type, PV terms (but the LONPOLE
// alias) without a SIP distortion, or a lookup-table or plate-polynomial distortion. An absent
// CRVAL or CRPIX is 0, as FITS has it. SIP sets are read only when the right ascension type
// holds "-SIP"; a header without AP/BP orders gives empty inverse lists. LONPOLE is folded into
// the matrix.
std::expected<std::optional<Wcs>, HeaderLookupStopped> wcs_from_header(HeaderLookup& header);

}  // namespace vantu::core
