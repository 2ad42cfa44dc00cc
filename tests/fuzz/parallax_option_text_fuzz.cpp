// libFuzzer target: the bytes as a tour stop text and as a frame size text, the two option
// texts a parallax video reads. Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parallax/options/frame_size.hpp"
#include "parallax/options/tour_stop_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vantu::parallax::parse_tour_stop_text(text);
    (void)vantu::parallax::parse_frame_size(text);
    return 0;
}
