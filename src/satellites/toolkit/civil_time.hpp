#pragma once

// Proleptic Gregorian calendar arithmetic on day counts since 1970-01-01, and the toolkit's
// time units.

#include <cstdint>

namespace vantu::satellites::toolkit {

inline constexpr std::int64_t microseconds_per_second = 1'000'000;
inline constexpr std::int64_t microseconds_per_day = 86'400 * microseconds_per_second;
inline constexpr std::int64_t mjd_of_1970 = 40587;

bool is_leap_year(std::int64_t year);

// 28 to 31; 0 for a month outside 1 to 12.
int days_in_month(std::int64_t year, int month);

// Days from 1970-01-01 to the given date (month 1 to 12, day 1 to 31).
std::int64_t days_from_civil(std::int64_t year, int month, int day);

}  // namespace vantu::satellites::toolkit
