// libFuzzer target: the bytes as OMM JSON text (an array or a single object), every element
// set read propagated at a few times. Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "satellites/omm_text_reader.hpp"
#include "satellites/toolkit/sgp4_propagation.hpp"

using namespace vantu::satellites;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto catalog = parse_omm_json(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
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
