/*
 * Checks that a text fed to the stream in chunks reads exactly as the one-shot reader and UTF-8
 * check read it. Both routes are reduced to an Outcome, whose equality covers the error text,
 * names, catalog numbers and malformed count. Chunk size sets how the bytes arrive and piece size
 * how the stream cuts them for reading, so the two vary independently. The whole suite runs under
 * several worker limits.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8_error_text.hpp"
#include "platform/threads/thread_pool.hpp"
#include "satellites/tle_text_reader.hpp"
#include "satellites/tle_text_stream.hpp"

namespace vantu::satellites {
namespace {

const std::string line1 = "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
const std::string line2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";

// Records cut from their names and line 1 by blank lines, CRLF, an orphan line 2 and a last
// line without its break, repeated so that small pieces fall everywhere.
std::string records_text() {
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "SAT " + std::to_string(i) + "\r\n" + line1 + "\r\n\n\n" + line2 + "\n" + line1 + "\n" + line2 +
                "\nORPHAN\n" + line2 + "\n";
    return text + "LAST\n" + line1 + "\n" + line2;
}

struct Outcome {
    std::optional<std::string> invalid_utf8;
    std::vector<std::string> names;
    std::vector<std::uint32_t> numbers;
    std::size_t malformed;

    bool operator==(const Outcome&) const = default;
};

Outcome outcome(std::optional<std::string> invalid_utf8, const TleTextRecords& read) {
    Outcome out{std::move(invalid_utf8), {}, {}, read.malformed};
    for (const ElementRecord& record : read.records) {
        out.names.push_back(record.tle()->name);
        out.numbers.push_back(record.tle()->catalog_number);
    }
    return out;
}

Outcome streamed(std::string_view text, std::size_t chunk_bytes, std::size_t piece_bytes) {
    TleTextStream stream(piece_bytes);
    // substr shortens the last chunk to what is left. An empty text makes no append at all, so
    // finish must also work alone.
    for (std::size_t at = 0; at < text.size(); at += chunk_bytes) stream.append(text.substr(at, chunk_bytes));
    StreamedTleText read = stream.finish();
    return outcome(std::move(read.invalid_utf8), read.read);
}

// One worker or two keep pieces waiting, and cut from a backlog, far more often than all.
class TleTextStreamWorkers : public testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override { platform::limit_workers_for_tests(GetParam()); }
    // The limit outlives a single test, so it is put back to 0, which stands for all workers.
    void TearDown() override { platform::limit_workers_for_tests(0); }
};

TEST_P(TleTextStreamWorkers, ChunksAndPiecesOfAnySizeReadAsTheWholeText) {
    const std::string good = records_text();
    // C3 opens a two-byte sequence, and "(" cannot continue it.
    const std::string mid_break = good.substr(0, 700) + "\xC3(" + good.substr(700);
    // E2 82 needs a third byte but meets a line break, a place where the text may also be cut.
    const std::string cut_sequence = good.substr(0, 400) + "\xE2\x82\n" + good.substr(400);
    // These end in three bytes of a four-byte sequence, and in FF after a 3000-byte line with no
    // break, longer than the smaller piece sizes.
    const std::string texts[] = {good,  mid_break, cut_sequence, good + "\xF0\x9F\x98", std::string(3000, 'x') + "\xFF",
                                 ""};
    for (const std::string& text : texts) {
        const Outcome whole = outcome(base::utf8_error_text(text), read_tle_text_records(text));
        for (const std::size_t chunk_bytes : {1, 7, 64, 333, 5000})
            for (const std::size_t piece_bytes : {1, 50, 256, 4096})
                EXPECT_EQ(streamed(text, chunk_bytes, piece_bytes), whole)
                    << "chunks " << chunk_bytes << ", pieces " << piece_bytes << ", text size " << text.size();
    }
}

// Megabytes arriving faster than the pool reads them: the caller helps once some MiB wait.
TEST_P(TleTextStreamWorkers, ALongTextReadsAsTheWholeText) {
    std::string text;
    while (text.size() < (std::size_t{12} << 20)) text += records_text() + "\n";
    // A lone lead byte at the very end is invalid only because nothing follows, so finish has to
    // report it.
    text += "\xC3";
    const Outcome whole = outcome(base::utf8_error_text(text), read_tle_text_records(text));
    EXPECT_EQ(streamed(text, 1 << 20, tle_piece_bytes), whole);
}

INSTANTIATE_TEST_SUITE_P(Workers, TleTextStreamWorkers, testing::Values(1, 2, 0));

}  // namespace
}  // namespace vantu::satellites
