/*
 * Reads CSV text without copying it: TextLines cuts off one line at a time, split_fields cuts that
 * into trimmed views, and CsvTable joins the header's names to the rows still unread. Reading
 * moves forward only, and the names and fields are valid only while the source text lives.
 */
#include "sources/csv_table.hpp"

#include <algorithm>
#include <cmath>

#include "base/float_text.hpp"
#include "base/white_space.hpp"

namespace vantu::sources {
namespace {

// Strips every quote at both ends, paired or not; quotes inside the name stay.
std::string_view without_quotes(std::string_view name) {
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    return name;
}

}  // namespace

std::optional<std::string_view> TextLines::next() {
    if (rest_.empty()) return std::nullopt;
    std::string_view line = rest_;
    // A final LF ends the last line and starts no new one, so "a\n" is one line, while "a\n\n" is
    // two, the second empty.
    if (const std::size_t end = rest_.find('\n'); end == std::string_view::npos) {
        rest_ = {};
    } else {
        line = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool is_blank_line(std::string_view line) { return base::trim_white_space(line).empty(); }

void split_fields(std::string_view line, std::vector<std::string_view>& fields, std::size_t max_fields) {
    fields.clear();
    while (fields.size() < max_fields) {
        const std::size_t comma = line.find(',');
        // Without a comma the count is npos and substr takes the whole remainder. "a," therefore
        // gives two fields, the second empty.
        fields.push_back(base::trim_white_space(line.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        line.remove_prefix(comma + 1);
    }
}

std::optional<double> usable_number(const std::vector<std::string_view>& fields, std::optional<std::size_t> column) {
    // A short row lacks its last columns, so the index is checked against each row.
    if (!column || *column >= fields.size()) return std::nullopt;
    const std::optional<double> value = base::parse_float_text(fields[*column]);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<std::size_t> CsvTable::column(std::string_view name) const {
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
}

bool CsvTable::next_row(std::vector<std::string_view>& fields) {
    while (const std::optional<std::string_view> line = rows.next()) {
        if (is_blank_line(*line)) continue;
        split_fields(*line, fields);
        return true;
    }
    return false;
}

std::optional<CsvTable> open_csv_table(std::string_view text, HeaderQuotes quotes) {
    TextLines lines(text);
    const std::optional<std::string_view> header = lines.next();
    if (!header) return std::nullopt;
    // The reader is copied after the header was taken, so rows starts at the second line.
    CsvTable table{{}, lines};
    split_fields(*header, table.names);
    if (quotes == HeaderQuotes::removed)
        for (std::string_view& name : table.names) name = without_quotes(name);
    return table;
}

std::size_t count_data_lines(std::string_view text) {
    TextLines lines(text);
    // The header is skipped even when blank, as open_csv_table does.
    if (!lines.next()) return 0;
    std::size_t count = 0;
    while (const std::optional<std::string_view> line = lines.next()) count += is_blank_line(*line) ? 0 : 1;
    return count;
}

}  // namespace vantu::sources
