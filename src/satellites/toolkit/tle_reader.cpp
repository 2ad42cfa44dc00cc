/*
 * Cuts two fixed-width lines into columns, turns each column into a number or a refusal, and
 * gathers the results in one record. The small field readers return an empty optional for text
 * they cannot read; FieldReader stores the good values and remembers the first failure, which is
 * looked at only after all columns have been tried. Line lengths are checked before any column is
 * cut, and the catalog numbers of the two lines are compared last. The three-line form adds a name
 * to the same result.
 */
#include "satellites/toolkit/tle_reader.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "base/float_text.hpp"
#include "satellites/toolkit/civil_time.hpp"

namespace vantu::satellites::toolkit {

namespace {

// A minimum: longer lines are accepted and what follows the last column read is ignored.
constexpr std::size_t line_length = 69;

// Columns are counted from 1, as the format describes them.
std::string_view columns(std::string_view line, std::size_t first, std::size_t last) {
    // Columns 19 to 20 become substr(18, 2). The line must reach the first column, or substr
    // throws; the length checks in read_two_line_record see to that.
    return line.substr(first - 1, last - first + 1);
}

std::string_view trimmed(std::string_view field) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    return field;
}

std::optional<std::int64_t> integer_field(std::string_view field) {
    field = trimmed(field);
    // from_chars does not accept a leading plus sign, so it is taken off here.
    if (field.starts_with('+')) field.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // Text left over after the number refuses the field, so "12 3" is not read as 12.
    if (field.empty() || error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

// "[-]digits[.digits]" with at most 15 digits: the digits as an integer divided by a power of
// ten, both exact doubles, so the one rounding of the division is the correct rounding.
std::optional<double> short_decimal(std::string_view field) {
    static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = field.starts_with('-');
    if (negative) field.remove_prefix(1);
    std::int64_t digits = 0;
    // A fraction of -1 means no point has been seen. Once one has, a second point falls through to
    // the digit test and refuses the field.
    int count = 0, fraction = -1;
    for (const char c : field) {
        if (c == '.' && fraction < 0) {
            fraction = 0;
            continue;
        }
        // "51.6416" gathers the digits 516416 with four after the point, so the result is 516416 /
        // 10000. The limit of 15 digits also keeps the index into powers_of_ten within its 16
        // entries.
        if (c < '0' || c > '9' || ++count > 15) return std::nullopt;
        digits = digits * 10 + (c - '0');
        if (fraction >= 0) ++fraction;
    }
    if (count == 0) return std::nullopt;
    const double value = static_cast<double>(digits) / powers_of_ten[fraction < 0 ? 0 : fraction];
    return negative ? -value : value;
}

std::optional<double> float_field(std::string_view field) {
    field = trimmed(field);
    if (field.starts_with('+')) field.remove_prefix(1);
    // An empty result here means only that the text is not a short plain decimal. Exponents and
    // longer digit strings go on to the general parser.
    if (const auto value = short_decimal(field)) return value;
    const std::optional<double> value = base::parse_float_text(field);
    // Infinities and NaN are refused, so they cannot reach the record through this reader.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// "±mmmmm±e" means ±0.mmmmm × 10^±e; a blank field is 0.
std::optional<double> assumed_decimal_field(std::string_view field) {
    field = trimmed(field);
    if (field.empty()) return 0.0;
    std::string text;
    if (field.front() == '-' || field.front() == '+') {
        text += field.front();
        field.remove_prefix(1);
    }
    if (field.size() < 2) return std::nullopt;
    // The exponent is one signed digit, so the last two characters hold it and whatever stands
    // before them is the mantissa.
    const char exponent_sign = field[field.size() - 2];
    const char exponent_digit = field.back();
    if ((exponent_sign != '-' && exponent_sign != '+') || exponent_digit < '0' || exponent_digit > '9') return std::nullopt;
    // Blanks around the mantissa are dropped, but one between its digits fails the digit test
    // below.
    const std::string_view mantissa = trimmed(field.substr(0, field.size() - 2));
    if (mantissa.empty()) return std::nullopt;
    for (char c : mantissa)
        if (c < '0' || c > '9') return std::nullopt;
    // The point and the "e" that the columns leave out are put back: "-11606-4" becomes
    // "-0.11606e-4".
    text += "0.";
    text += mantissa;
    text += 'e';
    text += exponent_sign;
    text += exponent_digit;
    return base::parse_float_text(text);
}

// Five-column catalog numbers; a leading letter (Alpha-5, I and O unused) counts from 10.
std::optional<std::uint32_t> catalog_number_field(std::string_view field) {
    field = trimmed(field);
    if (field.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const char first = field.front();
    if (first >= 'A' && first <= 'Z' && first != 'I' && first != 'O') {
        std::uint32_t leading = static_cast<std::uint32_t>(first - 'A') + 10;
        if (first > 'I') --leading;
        if (first > 'O') --leading;
        // The letter stands for ten-thousands only when four characters follow it, so shorter
        // fields are refused.
        const std::optional<std::int64_t> rest = field.size() == 5 ? integer_field(field.substr(1)) : std::nullopt;
        // integer_field would read "-000" as 0 and trim a leading blank away, so both are caught
        // by looking at the character itself. The index is valid because a value in rest implies
        // five characters.
        if (!rest || *rest < 0 || field[1] == '-' || field[1] == ' ') return std::nullopt;
        return leading * 10000 + static_cast<std::uint32_t>(*rest);
    }
    const std::optional<std::int64_t> number = integer_field(field);
    if (!number || *number < 0) return std::nullopt;
    value = static_cast<std::uint32_t>(*number);
    return value;
}

// "yyddd.dddddddd": a two-digit year (57 to 99 the 1900s) and a day of the year counted from 1
// with its fraction, read exactly to the microsecond.
std::optional<std::int64_t> epoch_field(std::string_view year_field, std::string_view day_field) {
    const std::optional<std::int64_t> two_digit_year = integer_field(year_field);
    if (!two_digit_year || *two_digit_year < 0 || *two_digit_year > 99) return std::nullopt;
    // The pivot makes 56 the year 2056 and 57 the year 1957.
    const std::int64_t year = *two_digit_year < 57 ? 2000 + *two_digit_year : 1900 + *two_digit_year;
    day_field = trimmed(day_field);
    const std::size_t point = day_field.find('.');
    // Without a point the whole field is the day and the fraction stays 0 / 1.
    const std::optional<std::int64_t> day = integer_field(day_field.substr(0, point));
    if (!day || *day < 0 || *day > 366) return std::nullopt;
    // The fraction as numerator / 10^digits of a day, rounded to the nearest microsecond.
    __int128 numerator = 0, denominator = 1;
    if (point != std::string_view::npos) {
        const std::string_view digits = day_field.substr(point + 1);
        // With 18 digits the doubled product below stays near 1.7e29, far inside 128 bits.
        if (digits.size() > 18) return std::nullopt;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            numerator = numerator * 10 + (c - '0');
            denominator *= 10;
        }
    }
    // Adding half the divisor before the truncating division rounds to nearest. A fraction of
    // ".00000001" is 1 / 10^8 of a day, exactly 864 microseconds.
    const __int128 fraction_us = (numerator * microseconds_per_day * 2 + denominator) / (denominator * 2);
    // Day 1 is January 1 itself, hence the subtraction: "24" with "001.5" is noon on 2024-01-01. A
    // fraction that rounds up to a full day simply carries into the next one.
    return (days_from_civil(year, 1, 1) + *day - 1) * microseconds_per_day + static_cast<std::int64_t>(fraction_us);
}

// Stores a read field, or keeps the first refusal.
class FieldReader {
public:
    // The target keeps its default when the value is missing. Reading goes on after a failure, so
    // the order of the calls decides which field the message names.
    template <class T, class Value>
    void read(std::optional<Value> value, T& out, const char* what) {
        if (value) out = static_cast<T>(*value);
        else if (refusal_.empty()) refusal_ = std::string("invalid ") + what;
    }
    const std::string& refusal() const { return refusal_; }

private:
    std::string refusal_;
};

}  // namespace

std::expected<TleRecord, std::string> read_two_line_record(std::string_view line1, std::string_view line2) {
    // These checks come first because the column cuts and the direct index below rely on the
    // length.
    if (line1.size() < line_length) return std::unexpected(std::string("line 1 is shorter than 69 characters"));
    if (line2.size() < line_length) return std::unexpected(std::string("line 2 is shorter than 69 characters"));
    if (!line1.starts_with("1 ")) return std::unexpected(std::string("line 1 does not begin \"1 \""));
    if (!line2.starts_with("2 ")) return std::unexpected(std::string("line 2 does not begin \"2 \""));

    TleRecord record;
    FieldReader fields;
    fields.read(catalog_number_field(columns(line1, 3, 7)), record.catalog_number, "catalog number");
    // Index 7 is column 8, as this access counts from 0.
    record.classification = line1[7];
    record.designator = std::string(trimmed(columns(line1, 10, 17)));
    fields.read(epoch_field(columns(line1, 19, 20), columns(line1, 21, 32)), record.epoch_utc_us, "epoch");
    fields.read(float_field(columns(line1, 34, 43)), record.mean_motion_dot, "first derivative of mean motion");
    fields.read(assumed_decimal_field(columns(line1, 45, 52)), record.mean_motion_ddot,
                "second derivative of mean motion");
    fields.read(assumed_decimal_field(columns(line1, 54, 61)), record.bstar, "drag term");
    const std::string_view ephemeris = trimmed(columns(line1, 63, 63));
    // A blank ephemeris type, set number or revolution number keeps the record's default, while
    // one that holds unreadable text is refused.
    if (!ephemeris.empty()) fields.read(integer_field(ephemeris), record.ephemeris_type, "ephemeris type");
    const std::string_view set_number = trimmed(columns(line1, 65, 68));
    if (!set_number.empty()) fields.read(integer_field(set_number), record.element_set_number, "element set number");
    fields.read(float_field(columns(line2, 9, 16)), record.inclination_deg, "inclination");
    fields.read(float_field(columns(line2, 18, 25)), record.right_ascension_deg, "right ascension of the node");
    const std::string_view eccentricity = trimmed(columns(line2, 27, 33));
    // The column leaves out the leading point, so "0006703" is read as ".0006703". A sign would
    // end up behind that point and is refused beforehand. The temporary string lives until the
    // statement ends, long enough for the view passed on.
    fields.read(eccentricity.empty() || eccentricity.front() == '-' || eccentricity.front() == '+'
                    ? std::nullopt
                    : float_field(std::string(1, '.').append(eccentricity)),
                record.eccentricity, "eccentricity");
    fields.read(float_field(columns(line2, 35, 42)), record.argument_of_perigee_deg, "argument of perigee");
    fields.read(float_field(columns(line2, 44, 51)), record.mean_anomaly_deg, "mean anomaly");
    fields.read(float_field(columns(line2, 53, 63)), record.mean_motion_rev_per_day, "mean motion");
    const std::string_view revolution = trimmed(columns(line2, 64, 68));
    if (!revolution.empty()) fields.read(integer_field(revolution), record.revolution_number, "revolution number");
    if (!fields.refusal().empty()) return std::unexpected(fields.refusal());
    // Two lines of different satellites would make one element set of neither.
    if (catalog_number_field(columns(line2, 3, 7)) != record.catalog_number)
        return std::unexpected(std::string("catalog numbers of lines 1 and 2 do not match"));
    return record;
}

std::expected<TleRecord, std::string> read_three_line_record(std::string_view name_line, std::string_view line1,
                                                             std::string_view line2) {
    auto record = read_two_line_record(line1, line2);
    // The name is set only on success, and its other blanks are kept.
    if (record) record->name = std::string(name_line.starts_with("0 ") ? name_line.substr(2) : name_line);
    return record;
}

}  // namespace vantu::satellites::toolkit
