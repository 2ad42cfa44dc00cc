#include "satellites/tle_text_pieces.hpp"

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

std::optional<ElementRecord> read_record(std::string_view name, std::string_view line1, std::string_view line2) {
    auto read = name.empty() ? toolkit::read_two_line_record(line1, line2)
                             : toolkit::read_three_line_record(name, line1, line2);
    if (!read) return std::nullopt;
    return ElementRecord(std::move(*read));
}

// TleCarriedLines over the piece's own text, while it is read.
struct LineState {
    std::optional<std::string_view> name, line1;

    TleCarriedLines owned() const {
        TleCarriedLines lines;
        if (name) lines.name.emplace(*name);
        if (line1) lines.line1.emplace(*line1);
        return lines;
    }
};

}  // namespace

TlePieceRecords read_tle_piece(std::string_view piece) {
    TlePieceRecords read;
    LineState state;
    LineCutter lines(piece);
    for (std::string_view raw; lines.next(raw);) {
        const std::string_view line = base::trim_white_space_end(raw);
        if (is_tle_line(line, '1')) {
            state.line1 = line;
        } else if (is_tle_line(line, '2')) {
            if (!read.first_seen && read.records.empty() && (!state.name || !state.line1)) {
                read.first_seen = state.owned();
                read.first_line2 = line;
            } else {
                read.records.push_back(read_record(*state.name, *state.line1, line));
            }
            state = {std::string_view(), std::string_view()};
        } else if (!line.empty()) {
            state.name = line;
        }
    }
    read.end = state.owned();
    return read;
}

TleTextRecords join_tle_pieces(std::vector<TlePieceRecords>& pieces) {
    TleTextRecords result;
    std::size_t total = 0;
    for (const TlePieceRecords& piece : pieces) total += piece.records.size() + (piece.first_seen ? 1 : 0);
    result.records.reserve(total);
    const auto keep = [&result](std::optional<ElementRecord>& record) {
        if (record) result.records.push_back(std::move(*record));
        else ++result.malformed;
    };
    // The lines before the first record of a piece may lie in earlier pieces.
    TleCarriedLines carried{std::string(), std::string()};
    for (TlePieceRecords& piece : pieces) {
        if (piece.first_seen) {
            std::optional<ElementRecord> first = read_record(piece.first_seen->name.value_or(*carried.name),
                                                             piece.first_seen->line1.value_or(*carried.line1),
                                                             piece.first_line2);
            keep(first);
        }
        for (std::optional<ElementRecord>& record : piece.records) keep(record);
        if (piece.end.name) carried.name = std::move(piece.end.name);
        if (piece.end.line1) carried.line1 = std::move(piece.end.line1);
    }
    return result;
}

}  // namespace vantu::satellites
