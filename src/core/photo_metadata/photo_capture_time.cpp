/*
 * Produces a UTC timestamp string from EXIF texts or GPS stamps. capture_time tries original_time
 * first, keeps its error as a pending warning and then falls back to gps_time. Both routes turn
 * the civil date into epoch seconds and let format_utc turn them back, so an offset that crosses
 * midnight or a year end needs no special case. The small parsers share a cursor, at, that moves
 * only past accepted text, and whoever needs the whole text consumed compares it with the size at
 * the end.
 */
#include "core/photo_metadata/photo_capture_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <cstdio>
#include <string_view>

#include "core/photo_metadata/exif_field_rules.hpp"

namespace vantu::core::photo_metadata {

namespace {

constexpr std::uint16_t gps_time_stamp_tag = 0x07;
constexpr std::uint16_t gps_date_stamp_tag = 0x1D;
constexpr std::int64_t seconds_per_day = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls last.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down to their
    // 400-year era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For 2024-05-01 the era is 5, the year of era 24, the day of year 61 and the day of era 8827,
    // giving 730485 + 8827 - 719468 = 19844.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month, day;
};

// Inverse of days_from_civil, using the same March-based years. Day 19844 becomes 739312 after the
// shift, then era 5 and day of era 8827, which yields year 24 of the era, day 61 and so
// 2024-05-01.
CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February get back the year that the March-based count took from them.
    return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table.
unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

// Reads exactly `width` ASCII digits at `text[at]`, advancing `at`.
std::optional<unsigned> fixed_digits(std::string_view text, std::size_t& at, std::size_t width) {
    // The cursor never passes the end of the text, so the subtraction cannot wrap. On failure it
    // stays where it was.
    if (text.size() - at < width) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += width;
    return value;
}

bool literal(std::string_view text, std::size_t& at, char expected) {
    if (at >= text.size() || text[at] != expected) return false;
    ++at;
    return true;
}

// "%Y:%m:%d" at `text[at]` (four-digit year, two-digit month and day), a valid date.
std::optional<CivilDate> parse_exif_date(std::string_view text, std::size_t& at) {
    const auto year = fixed_digits(text, at, 4);
    if (!year || !literal(text, at, ':')) return std::nullopt;
    const auto month = fixed_digits(text, at, 2);
    if (!month || !literal(text, at, ':')) return std::nullopt;
    const auto day = fixed_digits(text, at, 2);
    // The month range is tested before days_in_month is called, which would otherwise index
    // outside its table.
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month))
        return std::nullopt;
    return CivilDate{*year, *month, *day};
}

// Seconds since the epoch of a date and time of day.
std::int64_t epoch_seconds(const CivilDate& date, unsigned hour, unsigned minute, unsigned second) {
    // The time of day is simply added; a UTC offset has to be subtracted by the caller.
    return days_from_civil(date.year, date.month, date.day) * seconds_per_day + hour * 3600 +
           minute * 60 + second;
}

// "%Y:%m:%d %H:%M:%S", whole text, as seconds since the epoch (no leap second).
std::optional<std::int64_t> parse_exif_date_time(std::string_view text) {
    std::size_t at = 0;
    const auto date = parse_exif_date(text, at);
    if (!date || !literal(text, at, ' ')) return std::nullopt;
    const auto hour = fixed_digits(text, at, 2);
    if (!hour || !literal(text, at, ':')) return std::nullopt;
    const auto minute = fixed_digits(text, at, 2);
    if (!minute || !literal(text, at, ':')) return std::nullopt;
    const auto second = fixed_digits(text, at, 2);
    // Requiring the cursor at the end rejects trailing text such as a zone suffix.
    if (!second || at != text.size() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    return epoch_seconds(*date, *hour, *minute, *second);
}

// An RFC 3339 offset: "Z", "z", or a sign ("+", "-", U+2212) then "HH:MM"; seconds east.
std::optional<std::int64_t> parse_utc_offset(std::string_view text) {
    // Either letter means a zero offset.
    if (text == "Z" || text == "z") return 0;
    int sign;
    std::size_t at;
    if (text.starts_with('+')) sign = 1, at = 1;
    else if (text.starts_with('-')) sign = -1, at = 1;
    else if (text.starts_with("\u2212")) sign = -1, at = 3;
    else return std::nullopt;
    const auto hours = fixed_digits(text, at, 2);
    // The first minute digit may not exceed 5, which bounds the minutes at 59; a character below
    // '0' is left for fixed_digits to refuse.
    if (!hours || !literal(text, at, ':') || at >= text.size() || text[at] > '5') return std::nullopt;
    const auto minutes = fixed_digits(text, at, 2);
    if (!minutes || at != text.size()) return std::nullopt;
    const std::int64_t seconds = std::int64_t{*hours} * 3600 + *minutes * 60;
    // Bounds the hours: 23:59 is 86340 and passes, 24:00 is 86400 and fails. A text of "-05:30"
    // gives -19800.
    if (seconds > 86399) return std::nullopt;
    return sign * seconds;
}

// Nanoseconds of a SubSecTimeOriginal: its first nine digits as a decimal fraction.
std::optional<std::uint32_t> parse_sub_seconds(std::string_view text) {
    // Digits beyond the ninth must still be digits although they are dropped. An empty text passes
    // and yields 0.
    if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // Missing places are filled with zeros on the right, so "07" becomes 70,000,000 and not 7.
    // Nine digits fit in 32 bits.
    std::uint32_t nanoseconds = 0;
    for (std::size_t i = 0; i < 9; ++i)
        nanoseconds = nanoseconds * 10 + (i < text.size() ? static_cast<std::uint32_t>(text[i] - '0') : 0);
    return nanoseconds;
}

std::string format_utc(std::int64_t seconds, std::uint32_t nanoseconds) {
    // Rounds down for times before 1970: -1 second gives day -1 and 86399 seconds of that day,
    // printed as 1969-12-31T23:59:59Z.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - (seconds_per_day - 1)) / seconds_per_day;
    const std::int64_t of_day = seconds - days * seconds_per_day;
    const CivilDate date = civil_from_days(days);
    // Years outside 0..9999 carry their sign, as the ISO 8601 expanded form does.
    char text[64];
    const bool plain_year = date.year >= 0 && date.year <= 9999;
    int length = std::snprintf(text, sizeof text, plain_year ? "%04lld" : "%+05lld",
                               static_cast<long long>(date.year));
    length += std::snprintf(text + length, sizeof text - length, "-%02u-%02uT%02lld:%02lld:%02lld",
                            date.month, date.day, static_cast<long long>(of_day / 3600),
                            static_cast<long long>(of_day / 60 % 60), static_cast<long long>(of_day % 60));
    // Prints the shortest of 3, 6 or 9 decimals that loses nothing: 70,000,000 gives ".070", and
    // zero gives no fraction at all.
    if (nanoseconds != 0 && nanoseconds % 1'000'000 == 0)
        length += std::snprintf(text + length, sizeof text - length, ".%03u", nanoseconds / 1'000'000);
    else if (nanoseconds != 0 && nanoseconds % 1'000 == 0)
        length += std::snprintf(text + length, sizeof text - length, ".%06u", nanoseconds / 1'000);
    else if (nanoseconds != 0)
        length += std::snprintf(text + length, sizeof text - length, ".%09u", nanoseconds);
    return std::string(text, static_cast<std::size_t>(length)) + "Z";
}

bool is_whole(double value) { return value == std::floor(value); }

// GPSDateStamp with GPSTimeStamp, taken as UTC.
std::optional<std::string> gps_time(const ExifBlock& exif) {
    const auto date_text = exif_text_field(exif, ExifGroup::gps, gps_date_stamp_tag);
    if (!date_text) return std::nullopt;
    std::size_t at = 0;
    const auto date = parse_exif_date(*date_text, at);
    // The date stamp must hold a date and nothing after it.
    if (!date || at != date_text->size()) return std::nullopt;
    const auto time = exif_rational_values(exif, ExifGroup::gps, gps_time_stamp_tag);
    if (!time || time->size() != 3) return std::nullopt;
    const double hour = (*time)[0], minute = (*time)[1], second = (*time)[2];
    // Written as a negated conjunction so that NaN, which fails every comparison, is rejected too.
    // It must precede the casts to unsigned below, which are undefined for values out of range.
    if (!(hour >= 0 && hour < 24 && is_whole(hour) && minute >= 0 && minute < 60 && is_whole(minute) &&
          second >= 0 && second < 61))
        return std::nullopt;
    // A leap second 60.x folds into second 59, keeping its fraction.
    const double whole_second = std::floor(second);
    const double fraction = std::round((second - whole_second) * 1e9);
    // Rounding can reach a full 1,000,000,000, so it is capped instead of carried into the next
    // second.
    const auto nanoseconds = static_cast<std::uint32_t>(std::min(fraction, 999'999'999.0));
    const auto seconds = epoch_seconds(*date, static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                                       static_cast<unsigned>(std::min(whole_second, 59.0)));
    return format_utc(seconds, nanoseconds);
}

// DateTimeOriginal with its offset; the error is the pending warning.
std::expected<std::string, std::string> original_time(const CaptureTimeTexts& texts) {
    // Needs date_time_original to be set, as capture_time ensures before calling.
    const auto local = parse_exif_date_time(*texts.date_time_original);
    if (!local) return std::unexpected("invalid EXIF DateTimeOriginal");
    if (!texts.offset_time_original)
        return std::unexpected(
            "EXIF DateTimeOriginal has no OffsetTimeOriginal and there is no GPS time; UTC time is "
            "unknown (use --time to override)");
    std::uint32_t nanoseconds = 0;
    if (texts.sub_sec_time_original) {
        const auto parsed = parse_sub_seconds(*texts.sub_sec_time_original);
        if (!parsed) return std::unexpected("invalid EXIF SubSecTimeOriginal");
        nanoseconds = *parsed;
    }
    const auto offset = parse_utc_offset(*texts.offset_time_original);
    if (!offset) return std::unexpected("invalid EXIF OffsetTimeOriginal");
    // Offsets are seconds east, hence the subtraction: 22:13:45 at +02:00 is 20:13:45 UTC.
    return format_utc(*local - *offset, nanoseconds);
}

}  // namespace

CaptureTime capture_time(const ExifBlock& exif, const CaptureTimeTexts& texts) {
    std::optional<std::string> pending;
    if (texts.date_time_original) {
        auto original = original_time(texts);
        if (original) return {std::move(*original), CaptureTimeSource::date_time_original, std::nullopt};
        pending = std::move(original.error());
    }
    // A GPS time discards the pending warning. With neither a DateTimeOriginal nor a usable GPS
    // time, the result is empty and has no warning.
    if (auto gps = gps_time(exif)) return {std::move(*gps), CaptureTimeSource::gps, std::nullopt};
    return {std::nullopt, std::nullopt, std::move(pending)};
}

}  // namespace vantu::core::photo_metadata
