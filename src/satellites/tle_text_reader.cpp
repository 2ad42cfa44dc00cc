#include "satellites/tle_text_reader.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/white_space.hpp"
#include "platform/thread_pool.hpp"
#include "satellites/toolkit/tle_reader.hpp"

namespace vantu::satellites {
namespace {

constexpr std::size_t tle_line_length = 69;
constexpr std::size_t records_per_task = 1024;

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
    // The lines are cut in one pass; the records, most of the work, are read on the pool.
    struct RecordLines {
        std::string_view name, line1, line2;
    };
    std::vector<RecordLines> found;
    std::string_view name;
    std::string_view line1;
    LineCutter lines(text);
    for (std::string_view raw; lines.next(raw);) {
        const std::string_view line = base::trim_white_space_end(raw);
        if (is_tle_line(line, '1')) {
            line1 = line;
        } else if (is_tle_line(line, '2')) {
            found.push_back({name, line1, line});
            name = {};
            line1 = {};
        } else if (!line.empty()) {
            name = line;
        }
    }
    auto parsed = platform::parallel_map<std::optional<ElementRecord>>(
        found.size(), records_per_task, [&found](std::size_t i) -> std::optional<ElementRecord> {
            const RecordLines& record = found[i];
            auto read = record.name.empty() ? toolkit::read_two_line_record(record.line1, record.line2)
                                            : toolkit::read_three_line_record(record.name, record.line1, record.line2);
            if (!read) return std::nullopt;
            return ElementRecord(std::move(*read));
        });
    TleTextRecords read;
    read.records.reserve(parsed.size());
    for (std::optional<ElementRecord>& record : parsed) {
        if (record) read.records.push_back(std::move(*record));
        else ++read.malformed;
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
