#pragma once

// The one text form of leap steps and daily Earth-orientation rows, read for the built-in
// table and for tables given by callers. One record per line, fields split by blanks:
//   L <MJD> <TAI-UTC in whole seconds>            a leap step at that UTC midnight
//   D <MJD> <UT1-UTC s> <xp arcsec> <yp arcsec>   a daily node
// Lines beginning "#" and blank lines are skipped. Both kinds must come in increasing MJD order.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "satellites/toolkit/earth_orientation.hpp"
#include "satellites/toolkit/leap_seconds.hpp"

namespace vantu::satellites::toolkit {

struct TimeTables {
    LeapSecondTable leap_seconds;
    EarthOrientationTable earth_orientation;  // reads this value's leap_seconds
};

// Held by pointer since the orientation table points into its own leap table.
std::expected<std::unique_ptr<TimeTables>, std::string> read_time_tables(std::string_view text);

// The built-in table, read on first use.
const TimeTables& builtin_time_tables();

}  // namespace vantu::satellites::toolkit
