#pragma once

// RFC 3339 date-times (section 5.6): "YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm)", "T" and
// "Z" in either case. Digits of the fraction past the sixth are dropped (truncated, as Python
// reads them). A second of 60 is accepted only for the last second of a UTC day that ends with
// a leap second; it is that second's instant, whose UTC time reads as the next midnight.

#include <expected>
#include <string>
#include <string_view>

#include "satellites/toolkit/leap_seconds.hpp"

namespace vantu::satellites::toolkit {

// The instant, or a description of what is wrong with the text.
std::expected<Instant, std::string> read_rfc3339(std::string_view text);

}  // namespace vantu::satellites::toolkit
