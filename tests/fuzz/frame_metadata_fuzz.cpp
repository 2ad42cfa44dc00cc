// libFuzzer target: frame metadata (alias lookups, integer and flag readings, capture times,
// roles) on the cards of arbitrary header bytes, with and without a pixel shape.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fits/fits_card.hpp"
#include "stacking/frames/capture_time.hpp"
#include "stacking/frames/frame_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = std::as_bytes(std::span(data, size));
    auto parsed = vantu::fits::parse_header_cards(bytes);
    if (!parsed) return 0;
    const auto& cards = parsed->header.cards;
    const auto metadata = vantu::stacking::read_frame_metadata(cards, std::nullopt, std::nullopt, std::nullopt);
    const auto shaped = vantu::stacking::read_frame_metadata(cards, vantu::stacking::FrameShape{size, size / 2 + 1, 3},
                                                             30.0, vantu::fits::BayerPattern::Gbrg);
    if (vantu::stacking::frame_role_text(metadata.role).empty() || !shaped.signature.channels) __builtin_trap();
    for (const auto& card : cards)
        if (const std::string* text = card.value.as_string()) (void)vantu::stacking::parse_capture_time(*text);
    return 0;
}
