/*
 * Turns date-time text into an Instant by reading fixed columns from left to right, and returns a
 * message at the first thing that does not fit. Date and time are range-checked field by field,
 * then an optional fraction and a mandatory zone are consumed by a moving position that must end
 * exactly at the end of the text. The parts are combined into a UTC minute count, and leap second
 * 60 takes its own path to the result.
 */
#include "satellites/toolkit/rfc3339.hpp"

#include <cstdint>

#include "base/restrict_false_positive.hpp"
#include "satellites/toolkit/civil_time.hpp"

namespace vantu::satellites::toolkit {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits at `at`; -1 when they are not all digits.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
    // Text that is too short also gives -1, so a successful read proves that the text reaches that
    // far; callers index separators on the strength of this.
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!is_digit(text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::string two(int value) {
    VANTU_NO_FALSE_RESTRICT_WARNING(return (value < 10 ? "0" : "") + std::to_string(value);)
}

}  // namespace

std::expected<Instant, std::string> read_rfc3339(std::string_view text) {
    const int year = digits_at(text, 0, 4);
    const int month = digits_at(text, 5, 2);
    const int day = digits_at(text, 8, 2);
    // The digit tests must come before the separators: a day that was read means at least 10
    // characters, so text[4] and text[7] exist.
    if (year < 0 || month < 0 || day < 0 || text[4] != '-' || text[7] != '-')
        return std::unexpected(std::string("expected a date YYYY-MM-DD at the start"));
    if (month < 1 || month > 12) return std::unexpected("month " + two(month) + " is not 01 to 12");
    if (day < 1 || day > days_in_month(year, month))
        return std::unexpected("day " + two(day) + " does not exist in " + std::to_string(year) + "-" + two(month));
    if (text.size() == 10) return std::unexpected(std::string("the time of day is missing after the date"));
    if (text[10] != 'T' && text[10] != 't')
        return std::unexpected(std::string("expected \"T\" between the date and the time"));
    const int hour = digits_at(text, 11, 2);
    const int minute = digits_at(text, 14, 2);
    const int second = digits_at(text, 17, 2);
    // Seconds that were read likewise guarantee 19 characters before text[13] and text[16] are
    // touched.
    if (hour < 0 || minute < 0 || second < 0 || text[13] != ':' || text[16] != ':')
        return std::unexpected(std::string("expected a time HH:MM:SS after \"T\""));
    if (hour > 23) return std::unexpected("hour " + two(hour) + " is not 00 to 23");
    if (minute > 59) return std::unexpected("minute " + two(minute) + " is not 00 to 59");
    if (second > 60) return std::unexpected("second " + two(second) + " is not 00 to 60");

    std::size_t at = 19;
    std::int64_t fraction_us = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        // The scale reaches 0 after six digits, so later digits add nothing and cannot overflow:
        // ".1234567" gives 123456.
        std::int64_t scale = 100000;
        for (; at < text.size() && is_digit(text[at]); ++at) {
            fraction_us += (text[at] - '0') * scale;
            scale /= 10;
        }
        if (at == first) return std::unexpected(std::string("expected digits after the decimal point"));
    }
    if (at >= text.size()) return std::unexpected(std::string("the time zone is missing (\"Z\" or +hh:mm or -hh:mm)"));
    std::int64_t offset_minutes = 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        const int offset_hour = digits_at(text, at + 1, 2);
        const int offset_minute = digits_at(text, at + 4, 2);
        if (offset_hour < 0 || offset_minute < 0 || text[at + 3] != ':')
            return std::unexpected(std::string("expected a zone offset of the form +hh:mm or -hh:mm"));
        if (offset_hour > 23 || offset_minute > 59)
            return std::unexpected(std::string("zone offset ") + std::string(text.substr(at, 6)) + " is out of range");
        // East of UTC is positive: "+05:30" gives 330, "-05:30" gives -330.
        offset_minutes = (offset_hour * 60 + offset_minute) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::unexpected(std::string("expected \"Z\" or a zone offset after the time"));
    }
    if (at != text.size()) return std::unexpected(std::string("unexpected text after the time zone"));

    // Local minute less the offset is the UTC minute; seconds count on from there.
    const std::int64_t utc_minute =
        days_from_civil(year, month, day) * 1440 + hour * 60 + minute - offset_minutes;
    // The check uses the UTC minute, not the local one, so 05:29:60+05:30 counts as 23:59:60 UTC
    // of the previous day. The table lookup runs only when the next minute starts a UTC day.
    if (second == 60) {
        const std::int64_t next_midnight_us = (utc_minute + 1) * 60 * microseconds_per_second;
        if ((utc_minute + 1) % 1440 != 0 || !builtin_leap_seconds().inserts_second_before(next_midnight_us))
            return std::unexpected(std::string("second 60 is only valid at the end of a UTC day with a leap second"));
        // The leap second itself: one second before the instant of the next midnight.
        return instant_from_utc_us(next_midnight_us) - microseconds_per_second + fraction_us;
    }
    // Seconds here are 0 to 59, so the count stays within the minute.
    const std::int64_t utc_us = (utc_minute * 60 + second) * microseconds_per_second + fraction_us;
    return instant_from_utc_us(utc_us);
}

}  // namespace vantu::satellites::toolkit
