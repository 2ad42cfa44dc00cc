// libFuzzer target: the bytes as TLE text cut into records (also read in small pieces, and
// streamed in uneven chunks, both of which must give the same records and UTF-8 verdict as
// the whole text), and cut at line breaks into three
// lines read as a three-line and as a two-line record; every record read is propagated.
// Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8_error_text.hpp"
#include "satellites/tle_text_reader.hpp"
#include "satellites/tle_text_stream.hpp"
#include "satellites/toolkit/sgp4_propagation.hpp"
#include "satellites/toolkit/tle_reader.hpp"

namespace {

using namespace vantu::satellites::toolkit;

std::string_view next_line(std::string_view& text) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

bool same_records(const vantu::satellites::TleTextRecords& a, const vantu::satellites::TleTextRecords& b) {
    if (a.malformed != b.malformed || a.records.size() != b.records.size()) return false;
    for (std::size_t i = 0; i < a.records.size(); ++i)
        if (a.records[i].tle()->name != b.records[i].tle()->name ||
            a.records[i].tle()->epoch_utc_us != b.records[i].tle()->epoch_utc_us)
            return false;
    return true;
}

// Chunk lengths follow the text's own bytes, so runs reach short, long and one-byte chunks.
vantu::satellites::StreamedTleText streamed(std::string_view text) {
    vantu::satellites::TleTextStream stream(1 + text.size() % 61);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = 1 + static_cast<unsigned char>(text[at]) % 53;
        stream.append(text.substr(at, length));
        at += length;
    }
    return stream.finish();
}

void propagate(const TleRecord& record) {
    const auto elements = mean_elements_of(record);
    if (!elements) return;
    const Instant epoch = epoch_instant(*elements);
    const Instant instants[] = {epoch, epoch + 3'600'000'000, epoch - 86'400'000'000, epoch + 2'592'000'000'000};
    (void)propagate_sgp4(*elements, instants);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto whole = vantu::satellites::read_tle_text_records(text);
    for (const auto& record : whole.records) propagate(*record.tle());
    if (!same_records(vantu::satellites::read_tle_text_records_in_pieces(text, 1 + size % 97), whole))
        __builtin_trap();
    const auto stream = streamed(text);
    if (!same_records(stream.read, whole) || stream.invalid_utf8 != vantu::base::utf8_error_text(text))
        __builtin_trap();
    const std::string_view name = next_line(text);
    const std::string_view line1 = next_line(text);
    const std::string_view line2 = next_line(text);
    if (auto record = read_three_line_record(name, line1, line2)) propagate(*record);
    if (auto record = read_two_line_record(name, line1)) propagate(*record);
    return 0;
}
