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

// The name and line 1 seen since the last record; unset while a piece has shown none, so that
// the piece before supplies them.
struct LineState {
    std::optional<std::string_view> name, line1;
};

struct RecordLines {
    std::optional<std::string_view> name, line1;
    std::string_view line2;
};

struct PieceRecords {
    std::optional<RecordLines> first;  // the first record, when it needs lines of earlier pieces
    std::vector<std::optional<ElementRecord>> records;  // the others, read
    LineState end;
};

// Cuts the text after a "\n" every `piece_bytes` or so; each piece holds whole lines.
std::vector<std::string_view> pieces_of(std::string_view text, std::size_t piece_bytes) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const std::size_t cut = text.size() <= piece_bytes ? std::string_view::npos : text.find('\n', piece_bytes);
        const std::size_t length = cut == std::string_view::npos ? text.size() : cut + 1;
        pieces.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return pieces;
}

PieceRecords read_piece(std::string_view piece) {
    PieceRecords read;
    LineState state;
    LineCutter lines(piece);
    for (std::string_view raw; lines.next(raw);) {
        const std::string_view line = base::trim_white_space_end(raw);
        if (is_tle_line(line, '1')) {
            state.line1 = line;
        } else if (is_tle_line(line, '2')) {
            if (!read.first && read.records.empty() && (!state.name || !state.line1))
                read.first = RecordLines{state.name, state.line1, line};
            else
                read.records.push_back(read_record(*state.name, *state.line1, line));
            state = {std::string_view(), std::string_view()};
        } else if (!line.empty()) {
            state.name = line;
        }
    }
    read.end = state;
    return read;
}

void report_malformed(std::size_t count, std::string_view source) {
    const std::string line = "vantu-satellites: skipped " + std::to_string(count) +
                             " malformed TLE record(s) from " + std::string(source) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

TleTextRecords read_tle_text_records(std::string_view text) {
    // A 50 MB history snapshot reads in a few hundred pieces.
    constexpr std::size_t piece_bytes = 1 << 18;
    return read_tle_text_records_in_pieces(text, piece_bytes);
}

TleTextRecords read_tle_text_records_in_pieces(std::string_view text, std::size_t piece_bytes) {
    const std::vector<std::string_view> pieces = pieces_of(text, piece_bytes);
    std::vector<PieceRecords> read(pieces.size());
    platform::parallel_for(pieces.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) read[i] = read_piece(pieces[i]);
    });
    TleTextRecords result;
    std::size_t total = 0;
    for (const PieceRecords& piece : read) total += piece.records.size() + (piece.first ? 1 : 0);
    result.records.reserve(total);
    const auto keep = [&result](std::optional<ElementRecord>& record) {
        if (record) result.records.push_back(std::move(*record));
        else ++result.malformed;
    };
    // The lines before the first record of a piece may lie in earlier pieces.
    LineState carried{std::string_view(), std::string_view()};
    for (PieceRecords& piece : read) {
        if (piece.first) {
            std::optional<ElementRecord> first = read_record(piece.first->name.value_or(*carried.name),
                                                             piece.first->line1.value_or(*carried.line1),
                                                             piece.first->line2);
            keep(first);
        }
        for (std::optional<ElementRecord>& record : piece.records) keep(record);
        carried = {piece.end.name.value_or(*carried.name), piece.end.line1.value_or(*carried.line1)};
    }
    return result;
}

std::expected<SatelliteCatalog, SatelliteError> parse_tle_text(std::string_view text, std::string_view source) {
    TleTextRecords read;
    std::string digest = element_text_digest_beside(text, [&] { read = read_tle_text_records(text); });
    return catalog_of_tle_records(std::move(read), source, std::move(digest));
}

std::expected<SatelliteCatalog, SatelliteError> catalog_of_tle_records(TleTextRecords read, std::string_view source,
                                                                       std::string digest) {
    if (read.malformed > 0) report_malformed(read.malformed, source);
    if (read.records.empty()) return std::unexpected(SatelliteError{SatelliteError::NoRecords{std::string(source)}});
    return SatelliteCatalog(std::move(read.records), std::string(source), std::move(digest));
}

}  // namespace vantu::satellites
