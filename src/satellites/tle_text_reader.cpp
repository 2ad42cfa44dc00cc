#include "satellites/tle_text_reader.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/threads/thread_pool.hpp"
#include "satellites/tle_text_pieces.hpp"

namespace vantu::satellites {
namespace {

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

void report_malformed(std::size_t count, std::string_view source) {
    const std::string line = "vantu-satellites: skipped " + std::to_string(count) +
                             " malformed TLE record(s) from " + std::string(source) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

TleTextRecords read_tle_text_records(std::string_view text) {
    return read_tle_text_records_in_pieces(text, tle_piece_bytes);
}

TleTextRecords read_tle_text_records_in_pieces(std::string_view text, std::size_t piece_bytes) {
    const std::vector<std::string_view> pieces = pieces_of(text, piece_bytes);
    std::vector<TlePieceRecords> read(pieces.size());
    platform::parallel_for(pieces.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) read[i] = read_tle_piece(pieces[i]);
    });
    return join_tle_pieces(read);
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
