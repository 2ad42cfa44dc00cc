/*
 * Turns the stored fields of a parsed EXIF block into plain text, numbers and lists. Each rule
 * looks its field up by group and number, then checks the stored type or the kind of values held,
 * and gives nullopt when the field is missing or does not suit. The number and integer rules share
 * one helper that widens integers to 64 bits.
 */
#include "core/photo_metadata/exif_field_rules.hpp"

#include <cmath>
#include <string_view>

#include "base/white_space.hpp"

namespace vantu::core::photo_metadata {

namespace {

// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
        const unsigned char lead = byte(0);
        std::size_t length;
        char32_t value, minimum;
        // C0, C1 and F5 upwards match no branch: they could only begin overlong forms or values
        // beyond the Unicode range.
        if (lead < 0x80) length = 1, value = lead, minimum = 0;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07, minimum = 0x10000;
        else return false;
        if (text.size() - at < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((byte(i) & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 2, then 130, then 8364, which
            // is U+20AC.
            value = value << 6 | (byte(i) & 0x3F);
        }
        // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below the three-byte
        // minimum 0x800, and ED A0 80 to the surrogate D800.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        at += length;
    }
    return true;
}

// NULs between other characters stay; text made of NULs alone becomes empty.
std::string_view trim_nuls(std::string_view text) {
    const std::size_t first = text.find_first_not_of('\0');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of('\0') - first + 1);
}

// The first value of a field of any of the six integer types, widened so that every value
// fits; none for other types and for an empty list.
std::optional<std::int64_t> first_integer(const ExifField& field) {
    // Goes by the kind of list held, not by the stored type number.
    if (const auto* values = std::get_if<std::vector<std::uint32_t>>(&field.values))
        return values->empty() ? std::nullopt : std::optional<std::int64_t>(values->front());
    if (const auto* values = std::get_if<std::vector<std::int32_t>>(&field.values))
        return values->empty() ? std::nullopt : std::optional<std::int64_t>(values->front());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> exif_text_field(const ExifBlock& exif, ExifGroup group,
                                           std::uint16_t tag) {
    const ExifField* field = exif.find(group, tag);
    if (field == nullptr || field->type != static_cast<std::uint16_t>(TiffType::ascii))
        return std::nullopt;
    const auto* strings = std::get_if<std::vector<std::string>>(&field->values);
    if (strings == nullptr || strings->empty()) return std::nullopt;
    if (!is_valid_utf8(strings->front())) return std::nullopt;
    // The order matters: in "\0 lens \0" the spaces reach the ends only once the NULs are gone.
    const std::string_view text = base::trim_white_space(trim_nuls(strings->front()));
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<double> exif_number_field(const ExifBlock& exif, ExifGroup group,
                                        std::uint16_t tag) {
    const ExifField* field = exif.find(group, tag);
    if (field == nullptr) return std::nullopt;
    std::optional<double> value;
    if (const auto integer = first_integer(*field)) {
        value = static_cast<double>(*integer);
    } else if (field->type == static_cast<std::uint16_t>(TiffType::rational)) {
        // std::get throws when another kind of list is held, so this relies on RATIONAL fields
        // carrying unsigned pairs.
        const auto& values = std::get<std::vector<UnsignedRational>>(field->values);
        if (!values.empty())
            value = static_cast<double>(values.front()[0]) / static_cast<double>(values.front()[1]);
    } else if (field->type == static_cast<std::uint16_t>(TiffType::srational)) {
        const auto& values = std::get<std::vector<SignedRational>>(field->values);
        if (!values.empty())
            value = static_cast<double>(values.front()[0]) / static_cast<double>(values.front()[1]);
    }
    // A zero denominator gives infinity or NaN above, and either counts as absent: 1/0 yields
    // nothing, 28/10 yields 2.8.
    if (value && !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> exif_integer_field(const ExifBlock& exif, ExifGroup group,
                                                std::uint16_t tag) {
    const ExifField* field = exif.find(group, tag);
    if (field == nullptr) return std::nullopt;
    const auto integer = first_integer(*field);
    if (!integer || *integer < 0) return std::nullopt;
    // Loses nothing: a value that is not negative came from a 32-bit integer and fits.
    return static_cast<std::uint32_t>(*integer);
}

std::optional<std::vector<double>> exif_rational_values(const ExifBlock& exif, ExifGroup group,
                                                        std::uint16_t tag) {
    const ExifField* field = exif.find(group, tag);
    if (field == nullptr || field->type != static_cast<std::uint16_t>(TiffType::rational))
        return std::nullopt;
    std::vector<double> values;
    // Quotients are not filtered here, unlike in exif_number_field: a zero denominator leaves
    // infinity or NaN in the list for the caller to handle. Pairs 48/1, 30/1 and 1234/100 become
    // 48, 30 and 12.34, and a field without pairs gives an empty list, not nullopt.
    for (const auto& [numerator, denominator] : std::get<std::vector<UnsignedRational>>(field->values))
        values.push_back(static_cast<double>(numerator) / static_cast<double>(denominator));
    return values;
}

}  // namespace vantu::core::photo_metadata
