/*
 * Turns raw EXIF fields into plain values, with none for whatever is absent, of the wrong type or
 * unusable. Each public function looks its field up by group and tag, checks the stored type and
 * only then opens the matching variant alternative. Text passes through a strict UTF-8 decoder,
 * which also lets the trimming work on whole characters rather than bytes.
 */
#include "core/raster/exif_field_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace vantu::core::raster {

namespace {

// Decodes one UTF-8 sequence at `text[at]`, rejecting overlong forms, surrogates and
// values above U+10FFFF; returns the code point and its length, or none.
std::optional<std::pair<char32_t, std::size_t>> decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // Needs at < text.size(); the following bytes are read only after the length check below.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
    std::size_t length;
    char32_t value, minimum;
    // The first byte gives the length, the leading value bits and the smallest code point allowed
    // at that length. 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07, minimum = 0x10000;
    else return std::nullopt;
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        // Each following byte adds 6 bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 =
        // 0xE9.
        value = value << 6 | (byte(i) & 0x3F);
    }
    // The lead byte alone does not rule out all bad forms: E0 80 80 has a valid lead but gives 0,
    // below the minimum of 0x800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return std::pair{value, length};
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    static constexpr std::array<char32_t, 9> others = {0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                                       0x2029, 0x202F, 0x205F, 0x3000};
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A) ||
           std::ranges::find(others, c) != others.end();
}

// Trims NULs, then white space, from both ends of valid UTF-8; none when not valid UTF-8.
std::optional<std::string> trimmed_utf8(std::string_view text) {
    // A decoded character with its byte range, so that the trimmed result can be cut from the
    // original text without encoding it again.
    struct Character {
        char32_t value;
        std::size_t start, end;
    };
    std::vector<Character> characters;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decode_utf8(text, at);
        // One bad sequence anywhere rejects the whole text, even if it lies in a part that would
        // be trimmed.
        if (!decoded) return std::nullopt;
        characters.push_back({decoded->first, at, at + decoded->second});
        at += decoded->second;
    }
    std::size_t first = 0, last = characters.size();
    const auto trim = [&](auto predicate) {
        while (first < last && predicate(characters[first].value)) ++first;
        while (last > first && predicate(characters[last - 1].value)) --last;
    };
    trim([](char32_t c) { return c == 0; });
    trim(is_white_space);
    // Nothing is left, so characters[first] below would not be a valid element.
    if (first == last) return std::string();
    // For the bytes C2 A0, "Canon" and a space, the no-break space covers bytes 0 to 2, so the cut
    // runs from 2 to 7 and gives "Canon".
    return std::string(text.substr(characters[first].start,
                                   characters[last - 1].end - characters[first].start));
}

// The unsigned integer types, whose values are all held as a vector of uint32.
bool is_integer_type(std::uint16_t type) {
    return type == static_cast<std::uint16_t>(TiffType::byte) ||
           type == static_cast<std::uint16_t>(TiffType::short_) ||
           type == static_cast<std::uint16_t>(TiffType::long_);
}

}  // namespace

std::optional<std::string> exif_text_field(const ExifBlock& exif, ExifGroup group,
                                           std::uint16_t tag) {
    const ExifField* field = exif.find(group, tag);
    if (field == nullptr || field->type != static_cast<std::uint16_t>(TiffType::ascii))
        return std::nullopt;
    const auto* strings = std::get_if<std::vector<std::string>>(&field->values);
    if (strings == nullptr || strings->empty()) return std::nullopt;
    // Only the first string of the field counts. Text that is blank after trimming is treated like
    // a missing field.
    auto text = trimmed_utf8(strings->front());
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Returns the first value of an integer or rational field as a double; the signed integer types
// give none.
std::optional<double> exif_number_field(const ExifBlock& exif, ExifGroup group,
                                        std::uint16_t tag) {
    const ExifField* field = exif.find(group, tag);
    if (field == nullptr) return std::nullopt;
    std::optional<double> value;
    if (is_integer_type(field->type)) {
        // std::get throws when the alternative does not match, so whoever builds an ExifBlock must
        // keep a field's type and its values in step.
        const auto& values = std::get<std::vector<std::uint32_t>>(field->values);
        if (!values.empty()) value = static_cast<double>(values.front());
    } else if (field->type == static_cast<std::uint16_t>(TiffType::rational)) {
        const auto& values = std::get<std::vector<UnsignedRational>>(field->values);
        if (!values.empty())
            value = static_cast<double>(values.front()[0]) / static_cast<double>(values.front()[1]);
    } else if (field->type == static_cast<std::uint16_t>(TiffType::srational)) {
        const auto& values = std::get<std::vector<SignedRational>>(field->values);
        if (!values.empty())
            value = static_cast<double>(values.front()[0]) / static_cast<double>(values.front()[1]);
    }
    // A zero denominator gives infinity or NaN in the divisions above and ends here as none, while
    // 1/250 passes as 0.004.
    if (value && !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> exif_integer_field(const ExifBlock& exif, ExifGroup group,
                                                std::uint16_t tag) {
    const ExifField* field = exif.find(group, tag);
    // Rationals are refused rather than rounded, so the result is a stored number unchanged.
    if (field == nullptr || !is_integer_type(field->type)) return std::nullopt;
    const auto& values = std::get<std::vector<std::uint32_t>>(field->values);
    if (values.empty()) return std::nullopt;
    return values.front();
}

// Returns the whole list, for fields made of several parts: 48/1, 51/1 and 2976/100 give 48, 51
// and 29.76. Unlike exif_number_field it does not test for finite results, so a zero denominator
// reaches the caller as infinity or NaN. An empty field gives an empty list, not none.
std::optional<std::vector<double>> exif_rational_values(const ExifBlock& exif, ExifGroup group,
                                                        std::uint16_t tag) {
    const ExifField* field = exif.find(group, tag);
    if (field == nullptr || field->type != static_cast<std::uint16_t>(TiffType::rational))
        return std::nullopt;
    std::vector<double> values;
    for (const auto& [numerator, denominator] : std::get<std::vector<UnsignedRational>>(field->values))
        values.push_back(static_cast<double>(numerator) / static_cast<double>(denominator));
    return values;
}

}  // namespace vantu::core::raster
