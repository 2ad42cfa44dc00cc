#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "satellites/tle_text_reader.hpp"

namespace vantu::satellites {
namespace {

const std::string line1 = "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
const std::string line2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";

// Names and line 1 stand many lines before their line 2, so every small piece size cuts a
// record from what it needs; blank lines, CRLF, a line 2 without its line 1, a last line
// without its break.
const std::string text = "ISS (ZARYA)\r\n" + line1 + "\r\n\n\n" + line2 + "\n" + line1 + "\n" + line2 +
                         "\nSECOND\n\n  \n" + line1 + "\n" + line2 + "\nORPHAN\n" + line2 + "\n" + "LAST\n" +
                         line1 + "\n" + line2;

struct Read {
    std::vector<std::string> names;
    std::vector<std::uint32_t> numbers;
    std::size_t malformed;
};

Read read_in(std::size_t piece_bytes) {
    const TleTextRecords read = read_tle_text_records_in_pieces(text, piece_bytes);
    Read out{{}, {}, read.malformed};
    for (const ElementRecord& record : read.records) {
        out.names.push_back(record.tle()->name);
        out.numbers.push_back(record.tle()->catalog_number);
    }
    return out;
}

TEST(TleTextPieces, EveryPieceSizeReadsTheRecordsOfTheWholeText) {
    const Read whole = read_in(text.size());
    EXPECT_EQ(whole.names, (std::vector<std::string>{"ISS (ZARYA)", "", "SECOND", "LAST"}));
    EXPECT_EQ(whole.malformed, 1u);
    for (std::size_t piece_bytes = 1; piece_bytes <= text.size(); ++piece_bytes) {
        const Read pieces = read_in(piece_bytes);
        EXPECT_EQ(pieces.names, whole.names) << piece_bytes;
        EXPECT_EQ(pieces.numbers, whole.numbers) << piece_bytes;
        EXPECT_EQ(pieces.malformed, whole.malformed) << piece_bytes;
    }
}

}  // namespace
}  // namespace vantu::satellites
