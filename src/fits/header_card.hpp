#pragma once

// Cards to be written: the keyword rule, the 80-column card text (HIERARCH for long keywords,
// CONTINUE for long strings) and the floating-point text both image writers use.

#include <expected>
#include <string>
#include <string_view>

#include "fits/fits_error.hpp"
#include "fits/fits_value.hpp"

namespace vantu::fits {

struct HeaderCard {
    std::string keyword;
    std::string comment;  // may be empty
    FitsValue value;
};

// Standard keywords (at most 8 characters, no space) are A-Z, 0-9, '_' and '-'; any other is
// a long keyword: printable ASCII but the apostrophe, '/' and '=', not starting or ending
// with a space. Fails with malformed "invalid FITS keyword {quoted keyword}".
std::expected<void, FitsError> check_fits_keyword(std::string_view keyword);

// One or more 80-column card images, padded with spaces. Comments, strings and raw texts
// must be printable ASCII; NaN and infinities are refused; a comment that does not fit is cut
// at column 80, or dropped when the value reaches column 77.
std::expected<std::string, FitsError> format_header_card(std::string_view keyword, const FitsValue& value,
                                                         std::string_view comment);

// 13 significant digits, correctly rounded (ties to even): "1.234567890000E5",
// "-2.500000000000E-10". The value must be finite.
std::string format_header_float(double value);

}  // namespace vantu::fits
