#pragma once

// The reading rules of a TAP answer in CSV form: lines split at LF (one CR before it dropped),
// the first line the header, fields split at every comma and trimmed of white space, no
// quoting at all. Everything borrows the answer text.

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace vantu::sources {

// The lines of a text; a last line without LF counts, an empty text has none.
class TextLines {
public:
    explicit TextLines(std::string_view text) : rest_(text) {}
    std::optional<std::string_view> next();
    // The text after the lines read so far.
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

bool is_blank_line(std::string_view line);

// Splits `line` at every comma into `fields` (cleared first), each trimmed of white space;
// stops after `max_fields` fields.
void split_fields(std::string_view line, std::vector<std::string_view>& fields,
                  std::size_t max_fields = std::numeric_limits<std::size_t>::max());

// The field's value when the row has the field and it reads as a finite decimal number.
std::optional<double> usable_number(const std::vector<std::string_view>& fields, std::optional<std::size_t> column);

// How the header's names are cleaned besides trimming white space.
enum class HeaderQuotes { kept, removed };

struct CsvTable {
    std::vector<std::string_view> names;
    TextLines rows;

    // The first column of that exact name.
    std::optional<std::size_t> column(std::string_view name) const;
    // The next row (a line holding more than white space) split into `fields`; false at the end.
    bool next_row(std::vector<std::string_view>& fields);
};

// The first column of each name, or none when a name is missing.
template <std::size_t N>
std::optional<std::array<std::size_t, N>> required_columns(const CsvTable& table,
                                                           const std::array<std::string_view, N>& names) {
    std::array<std::size_t, N> columns{};
    for (std::size_t i = 0; i < N; ++i) {
        const std::optional<std::size_t> column = table.column(names[i]);
        if (!column) return std::nullopt;
        columns[i] = *column;
    }
    return columns;
}

// None for a text without any line.
std::optional<CsvTable> open_csv_table(std::string_view text, HeaderQuotes quotes = HeaderQuotes::removed);

// The lines after the first that hold more than white space.
std::size_t count_data_lines(std::string_view text);

}  // namespace vantu::sources
