// libFuzzer target: the bytes as TLE text cut into records (also read in small pieces, which
// must give the same records), and cut at line breaks into three
// lines read as a three-line and as a two-line record; every record read is propagated.
// Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "satellites/tle_text_reader.hpp"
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
    const auto pieces = vantu::satellites::read_tle_text_records_in_pieces(text, 1 + size % 97);
    if (pieces.malformed != whole.malformed || pieces.records.size() != whole.records.size()) __builtin_trap();
    for (std::size_t i = 0; i < whole.records.size(); ++i)
        if (pieces.records[i].tle()->name != whole.records[i].tle()->name ||
            pieces.records[i].tle()->epoch_utc_us != whole.records[i].tle()->epoch_utc_us)
            __builtin_trap();
    const std::string_view name = next_line(text);
    const std::string_view line1 = next_line(text);
    const std::string_view line2 = next_line(text);
    if (auto record = read_three_line_record(name, line1, line2)) propagate(*record);
    if (auto record = read_two_line_record(name, line1)) propagate(*record);
    return 0;
}
