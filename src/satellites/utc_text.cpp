/*
 * Formats Unix seconds as UTC text by rounding to whole microseconds and splitting them into a day
 * and a time of day with integer arithmetic.
 */
#include "satellites/utc_text.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/saturating_cast.hpp"
#include "satellites/toolkit/civil_time.hpp"

namespace vantu::satellites {

std::string utc_instant_text(double unix_seconds) {
    using namespace std::chrono;
    // Rounding comes before the split, so 59.9999999 s carries into the next minute instead of
    // printing 60 seconds.
    const auto micros = base::saturating_cast<std::int64_t>(std::round(unix_seconds * 1e6));
    constexpr std::int64_t per_day = toolkit::microseconds_per_day;
    // Division rounded down, so that times before 1970 keep a non-negative time of day: -1
    // microsecond gives day -1 and its last microsecond. Adding 1 before negating avoids overflow
    // at the smallest 64-bit value.
    const std::int64_t days = micros >= 0 ? micros / per_day : -((-(micros + 1)) / per_day) - 1;
    const std::int64_t of_day = micros - days * per_day;
    const year_month_day date{sys_days{std::chrono::days{days}}};
    const std::int64_t seconds = of_day / toolkit::microseconds_per_second;
    const std::int64_t fraction = of_day % toolkit::microseconds_per_second;
    char text[48];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(date.year()),
                               static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                               static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                               static_cast<long long>(seconds % 60));
    if (fraction != 0) length += std::snprintf(text + length, sizeof text - length, ".%06lld", static_cast<long long>(fraction));
    return std::string(text, static_cast<std::size_t>(length)) + "Z";
}

}  // namespace vantu::satellites
