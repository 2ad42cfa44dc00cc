#include "satellites/tle_text_reader.hpp"

#include <cstdio>
#include <string>

#include "base/white_space.hpp"
#include "satellites/toolkit/tle_reader.hpp"

namespace vantu::satellites {
namespace {

constexpr std::size_t tle_line_length = 69;

// Cuts lines at "\n", dropping one "\r" before it; text after the last "\n" is a line only
// when non-empty.
class LineCutter {
public:
    explicit LineCutter(std::string_view text) : rest_(text) {}

    bool next(std::string_view& line) {
        if (rest_.empty()) return false;
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos) {
            line = rest_;
            rest_ = {};
            return true;
        }
        line = rest_.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        rest_.remove_prefix(end + 1);
        return true;
    }

private:
    std::string_view rest_;
};

bool is_tle_line(std::string_view line, char number) {
    return line.size() >= tle_line_length && line[0] == number && line[1] == ' ';
}

void report_malformed(std::size_t count, std::string_view source) {
    const std::string line = "vantu-satellites: skipped " + std::to_string(count) +
                             " malformed TLE record(s) from " + std::string(source) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

TleTextRecords read_tle_text_records(std::string_view text) {
    TleTextRecords read;
    std::string_view name;
    std::string_view line1;
    LineCutter lines(text);
    for (std::string_view raw; lines.next(raw);) {
        const std::string_view line = base::trim_white_space_end(raw);
        if (is_tle_line(line, '1')) {
            line1 = line;
        } else if (is_tle_line(line, '2')) {
            auto record = name.empty() ? toolkit::read_two_line_record(line1, line)
                                       : toolkit::read_three_line_record(name, line1, line);
            if (record) read.records.emplace_back(std::move(*record));
            else ++read.malformed;
            name = {};
            line1 = {};
        } else if (!line.empty()) {
            name = line;
        }
    }
    return read;
}

std::expected<SatelliteCatalog, SatelliteError> parse_tle_text(std::string_view text, std::string_view source) {
    return parse_verified_tle_text(text, source, element_text_digest(text));
}

std::expected<SatelliteCatalog, SatelliteError> parse_verified_tle_text(std::string_view text,
                                                                        std::string_view source, std::string digest) {
    TleTextRecords read = read_tle_text_records(text);
    if (read.malformed > 0) report_malformed(read.malformed, source);
    if (read.records.empty()) return std::unexpected(SatelliteError{SatelliteError::NoRecords{std::string(source)}});
    return SatelliteCatalog(std::move(read.records), std::string(source), std::move(digest));
}

}  // namespace vantu::satellites
