// libFuzzer target: the bytes as OMM JSON, every element set read propagated at a few times.
// Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "satellites/toolkit/omm_reader.hpp"
#include "satellites/toolkit/sgp4_propagation.hpp"

using namespace vantu::satellites::toolkit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto records = read_omm_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!records) return 0;
    for (const OmmRecord& record : *records) {
        const auto elements = mean_elements_of(record);
        if (!elements) continue;
        const Instant epoch = epoch_instant(*elements);
        const Instant instants[] = {epoch, epoch + 3'600'000'000, epoch - 86'400'000'000};
        (void)propagate_sgp4(*elements, instants);
    }
    return 0;
}
