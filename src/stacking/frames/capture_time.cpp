/*
 * Converts a header's date text to Unix seconds. The text is trimmed, cut at 'T' into date and
 * time, and each part is split into number pieces; one unreadable piece among those used makes the
 * whole result none. The pieces then become a Julian day with a fraction, from which the epoch's
 * Julian day is subtracted.
 */
#include "stacking/frames/capture_time.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "base/float_text.hpp"
#include "base/saturating_cast.hpp"
#include "base/white_space.hpp"

namespace vantu::stacking {
namespace {

// Yields at least one piece, and keeps empty ones: "-5-1-1" starts with an empty piece, so a
// negative year fails to parse.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

// Decimal digits with an optional leading '+' (or '-' for a signed value), nothing else.
template <class Integer>
std::optional<Integer> parse_decimal(std::string_view text) {
    // std::from_chars accepts no leading '+', so it is removed here; the test below then refuses
    // "++5" and "+-5".
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached, so "15abc" fails, as does a number too large for the type.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> parse_capture_time(std::string_view text) {
    text = base::trim_white_space(text);
    while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);

    const std::size_t t = text.find('T');
    const std::string_view date = text.substr(0, t);
    const std::string_view time = t == std::string_view::npos ? std::string_view("0:0:0") : text.substr(t + 1);

    const std::vector<std::string_view> date_pieces = split(date, '-');
    if (date_pieces.size() < 3) return std::nullopt;
    const auto year = parse_decimal<std::int32_t>(date_pieces[0]);
    const auto month = parse_decimal<std::uint32_t>(date_pieces[1]);
    const auto day = parse_decimal<std::uint32_t>(date_pieces[2]);
    if (!year || !month || !day) return std::nullopt;

    const std::vector<std::string_view> time_pieces = split(time, ':');
    double clock[3];
    for (std::size_t i = 0; i < 3; ++i) {
        // In "22:30:00+01:00" the third piece is "00+01", which is not a number; this is how a
        // zone offset leads to none.
        const auto value = base::parse_float_text(i < time_pieces.size() ? time_pieces[i] : std::string_view("0"));
        if (!value) return std::nullopt;
        clock[i] = *value;
    }
    // For the 15th at 22:30 this is 15 + 22.5 / 24 = 15.9375.
    const double day_fraction = *day + ((clock[0] + clock[1] / 60.0) + clock[2] / 3600.0) / 24.0;

    // Julian day of the proleptic Gregorian calendar.
    double y = *year;
    double m = *month;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year. January 2024 becomes y = 2023, m = 13.
    if (*month < 3) {
        y -= 1;
        m += 12;
    }
    // The Gregorian century correction: for y = 2023, a = 20 and b = 2 - 20 + 5 = -13.
    const double a = std::floor(y / 100.0);
    const double b = 2.0 - a + std::floor(a / 4.0);
    const double julian_day =
        std::floor(365.25 * (y + 4716.0)) + std::floor(30.6001 * (m + 1.0)) + day_fraction + b - 1524.5;

    // 2440587.5 is the Julian day of 1970-01-01 00:00 UTC. 2024-01-15T22:30 has Julian day
    // 2460325.4375, which gives 19737.9375 days or 1705357800 seconds.
    const double seconds = (julian_day - 2440587.5) * 86400.0;
    // Checked before the conversion to an integer; 2^63 itself passes and is left to the
    // saturating cast.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9223372036854775808.0) return std::nullopt;
    return base::saturating_cast<std::int64_t>(std::round(seconds));
}

}  // namespace vantu::stacking
