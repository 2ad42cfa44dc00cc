// libFuzzer target: the bytes as OMM JSON text (an array or a single object), every element
// set read propagated at a few times; the toolkit's reading of the bytes cut into small
// parallel pieces must equal its reading in one piece. Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "satellites/omm_text_reader.hpp"
#include "satellites/toolkit/omm_reader.hpp"
#include "satellites/toolkit/sgp4_propagation.hpp"

using namespace vantu::satellites;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (toolkit::read_omm_json_in_pieces(text, 16) != toolkit::read_omm_json(text)) std::abort();
    const auto catalog = parse_omm_json(text, "fuzz");
    if (!catalog) return 0;
    for (const ElementRecord& record : catalog->records()) {
        const auto elements = toolkit::mean_elements_of(*record.omm());
        if (!elements) continue;
        const toolkit::Instant epoch = toolkit::epoch_instant(*elements);
        const toolkit::Instant instants[] = {epoch, epoch + 3'600'000'000, epoch - 86'400'000'000};
        (void)toolkit::propagate_sgp4(*elements, instants);
    }
    return 0;
}
