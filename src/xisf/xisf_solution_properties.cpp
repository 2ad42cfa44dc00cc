/*
 * Looks up one property of an astrometric solution by key and turns it into text or a number. A
 * missing key is a success holding an empty optional, while a value that is there but unusable is
 * an error whose message starts with the key, so callers can tell the two apart. Numbers pass
 * through parse_real_text, which tries the prefixed integer forms first and leaves the rest to the
 * decimal float parser.
 */
#include "xisf/xisf_solution_properties.hpp"

#include <cmath>

#include "base/float_text.hpp"
#include "base/hex_digit.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace vantu::xisf {

namespace {

// Digits of `radix` after an optional '+', at most 128 bits, to the nearest double.
std::optional<double> parse_radix_integer(std::string_view digits, unsigned radix) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned __int128 value = 0;
    for (const char c : digits) {
        const int hex = base::hex_digit_value(c);
        if (hex < 0 || unsigned(hex) >= radix) return std::nullopt;
        const auto digit = static_cast<unsigned>(hex);
        const unsigned __int128 limit = ~static_cast<unsigned __int128>(0);
        // Tested before the multiply, because the 128-bit value would otherwise wrap silently. The
        // rounded-down division is exact for this purpose: in radix 16, 32 digits F reach the
        // limit and pass, and one more digit is refused. Leading zeros cost nothing, since the
        // value is bounded and not the digit count.
        if (value > (limit - digit) / radix) return std::nullopt;
        value = value * radix + digit;
    }
    return static_cast<double>(value);
}

std::optional<double> parse_real_text(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    if (rest.starts_with('+') || rest.starts_with('-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    static constexpr std::pair<std::string_view, unsigned> prefixes[] = {{"0x", 16}, {"0b", 2}, {"0o", 8}};
    for (const auto& [prefix, radix] : prefixes) {
        // At least one character must follow the prefix, so a bare "0x" goes on to the float
        // parser. Prefixes match in lower case only; "-0x10" loses its sign above, parses as 16
        // and returns -16.
        if (rest.size() > prefix.size() && rest.starts_with(prefix)) {
            if (const auto value = parse_radix_integer(rest.substr(prefix.size()), radix))
                return negative ? -*value : *value;
        }
    }
    // Takes the original text, not rest, because the sign has already been cut from rest.
    return base::parse_float_text(text);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_property_text(const SolutionPropertyMap& properties,
                                                                           std::string_view key) {
    const auto found = properties.find(key);
    if (found == properties.end()) return std::nullopt;
    const XisfElement& element = found->second;
    if (element.attribute("location") != nullptr) {
        auto block = read_property_block_bytes(element, std::nullopt);
        if (!block) return std::unexpected(std::string(key) + ": " + block.error().text());
        // The text is an owned copy, so it outlives the block, and it is checked as UTF-8 before
        // it is handed out.
        std::string text(reinterpret_cast<const char*>(block->bytes.data()), block->bytes.size());
        if (!base::is_valid_utf8(text)) return std::unexpected(std::string(key) + " is not UTF-8");
        return text;
    }
    if (const std::string* value = element.attribute("value")) return *value;
    return element.content;
}

std::expected<std::optional<double>, std::string> read_real_property(const SolutionPropertyMap& properties,
                                                                      std::string_view key) {
    const auto found = properties.find(key);
    if (found == properties.end()) return std::nullopt;
    const XisfElement& element = found->second;
    const std::string* value = element.attribute("value");
    const std::string_view text = base::trim_white_space(value != nullptr ? *value : element.content);
    const std::string* type = element.attribute("type");
    std::optional<double> number;
    // Boolean text other than these four spellings leaves number empty, so "True" or "1.0" ends in
    // the error below.
    if (type != nullptr && base::trim_white_space(*type) == "Boolean") {
        if (text == "0" || text == "false") number = 0.0;
        if (text == "1" || text == "true") number = 1.0;
    } else {
        number = parse_real_text(text);
    }
    if (!number) return std::unexpected(std::string(key) + " has an invalid value " + std::string(text));
    return *number;
}

}  // namespace vantu::xisf
