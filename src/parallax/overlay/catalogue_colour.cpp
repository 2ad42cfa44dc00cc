#include "parallax/overlay/catalogue_colour.hpp"

#include "base/ascii_case.hpp"
#include "base/white_space.hpp"

namespace vantu::parallax {
namespace {

constexpr Rgb8 rgb(unsigned value) {
    return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

bool starts_with_ignoring_case(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && base::equals_ignoring_ascii_case(name.substr(0, prefix.size()), prefix);
}

std::string_view skip_white_space(std::string_view text) {
    std::size_t at = 0;
    while (const std::size_t length = base::white_space_length_at(text, at)) at += length;
    return text.substr(at);
}

}  // namespace

bool starts_with_catalogue_word(std::string_view name, std::string_view prefix) {
    if (!starts_with_ignoring_case(name, prefix)) return false;
    return name.size() == prefix.size() || base::white_space_length_at(name, prefix.size()) > 0;
}

bool starts_with_catalogue_number(std::string_view name, std::string_view prefix) {
    if (!starts_with_ignoring_case(name, prefix)) return false;
    const std::string_view rest = skip_white_space(name.substr(prefix.size()));
    return !rest.empty() && rest[0] >= '0' && rest[0] <= '9';
}

bool is_sharpless_designation(std::string_view name) {
    if (!starts_with_ignoring_case(name, "sh")) return false;
    const std::string_view rest = skip_white_space(name.substr(2));
    return rest.size() >= 2 && rest[0] == '2' && (rest[1] == '-' || rest[1] == ' ');
}

Rgb8 catalogue_colour(std::string_view identifier) {
    const std::string_view id = base::trim_white_space(identifier);
    const auto word = [&](std::string_view prefix) { return starts_with_catalogue_word(id, prefix); };
    const auto number = [&](std::string_view prefix) { return starts_with_catalogue_number(id, prefix); };
    if (word("PGC")) return rgb(0xA1AED8);
    if (word("UGC")) return rgb(0x79AFF5);
    if (word("LBN")) return rgb(0xA2D96F);
    if (word("Ced") || word("Cederblad")) return rgb(0x70D7D0);
    if (word("LDN") || number("B")) return rgb(0xB4A3F0);
    if (word("SNR")) return rgb(0xF18782);
    if (is_sharpless_designation(id) || word("vdB")) return rgb(0xEE9A78);
    if (number("M")) return rgb(0xF2CA72);
    if (number("NGC")) return rgb(0x55CFFF);
    if (number("IC")) return rgb(0x72DFB9);
    return rgb(0xC1D1D3);
}

}  // namespace vantu::parallax
