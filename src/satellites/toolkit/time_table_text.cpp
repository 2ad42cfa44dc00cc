/*
 * Reads leap steps and daily Earth-orientation rows from text in one pass, stopping at the first
 * bad line with a message that carries its number. Accepted records gather in two vectors, which
 * become the two tables once the whole text has been read. The built-in table passes through the
 * same reader, so it meets the same checks as a caller's text.
 */
#include "satellites/toolkit/time_table_text.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/float_text.hpp"
#include "satellites/toolkit/civil_time.hpp"
#include "satellites/toolkit/earth_orientation_builtin.hpp"

namespace vantu::satellites::toolkit {

namespace {

// The fields are views into the line and live only as long as its text. A run of blanks counts as
// one separator.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

bool read_integer(std::string_view text, std::int64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the field: from_chars stops at the "x" of "12x" without an error, so
    // the end is compared too.
    return error == std::errc() && end == text.data() + text.size();
}

// MJDs far outside the calendar would overflow the microsecond counts.
constexpr std::int64_t mjd_limit = 10'000'000;

}  // namespace

std::expected<std::unique_ptr<TimeTables>, std::string> read_time_tables(std::string_view text) {
    std::vector<LeapStep> steps;
    std::vector<EarthOrientationRow> rows;
    std::size_t line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline leaves the text empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields.empty() || fields.front().starts_with('#')) continue;
        const auto refuse = [&](std::string_view what) {
            return std::unexpected("line " + std::to_string(line_number) + ": " + std::string(what));
        };
        std::int64_t mjd = 0;
        // The bound is tested before any multiplication: ten million days are 8.64e17
        // microseconds, well inside 64 bits.
        const bool has_mjd =
            fields.size() >= 2 && read_integer(fields[1], mjd) && mjd >= -mjd_limit && mjd <= mjd_limit;
        if (fields[0] == "L") {
            std::int64_t offset = 0;
            if (!has_mjd || fields.size() != 3 || !read_integer(fields[2], offset) || offset < -100000 || offset > 100000)
                return refuse("expected \"L <MJD> <TAI-UTC seconds>\"");
            // MJD 41317 is 730 days after 1970-01-01, giving 63,072,000,000,000 microseconds.
            const std::int64_t utc_us = (mjd - mjd_of_1970) * microseconds_per_day;
            if (!steps.empty() && utc_us <= steps.back().utc_us)
                return refuse("leap steps must come in increasing MJD order");
            steps.push_back({utc_us, offset * microseconds_per_second});
        } else if (fields[0] == "D") {
            // The values stay empty unless there are exactly five fields, so a wrong count and an
            // unreadable number fail in the same test below.
            std::optional<double> values[3];
            if (fields.size() == 5)
                for (int i = 0; i < 3; ++i) values[i] = base::parse_float_text(fields[2 + i]);
            if (!has_mjd || !values[0] || !values[1] || !values[2] || !std::isfinite(*values[0]) ||
                !std::isfinite(*values[1]) || !std::isfinite(*values[2]))
                return refuse("expected \"D <MJD> <UT1-UTC s> <xp arcsec> <yp arcsec>\" with finite values");
            if (!rows.empty() && mjd <= rows.back().mjd) return refuse("daily rows must come in increasing MJD order");
            rows.push_back({mjd, *values[0], *values[1], *values[2]});
        } else {
            return refuse("a record begins \"L\", \"D\" or \"#\"");
        }
    }
    auto tables = std::make_unique<TimeTables>();
    tables->leap_seconds = LeapSecondTable(std::move(steps));
    // Built after the leap table is in place, because it keeps that table's address. The heap
    // object stays put when the pointer to it is moved out.
    tables->earth_orientation = EarthOrientationTable(std::move(rows), &tables->leap_seconds);
    return tables;
}

const TimeTables& builtin_time_tables() {
    static const std::unique_ptr<TimeTables> tables = [] {
        auto read = read_time_tables(builtin_earth_orientation_text());
        // A throw here leaves the static uninitialised, so the next call would read the text
        // again.
        if (!read) throw std::logic_error("built-in Earth orientation table: " + read.error());
        return std::move(*read);
    }();
    return *tables;
}

}  // namespace vantu::satellites::toolkit
