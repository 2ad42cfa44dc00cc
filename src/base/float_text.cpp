#include "base/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace vantu::base {
namespace {

// Large enough for any fixed form of a double with up to 400 decimals.
using FloatBuffer = std::array<char, 800>;

std::string non_finite_text(double value) {
    if (std::isnan(value)) return "NaN";
    return std::signbit(value) ? "-inf" : "inf";
}

// std::to_chars with a precision rounds the exact binary value to nearest, ties to even.
template <typename... Format>
std::string to_chars_text(double value, Format... format) {
    FloatBuffer buffer;
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format...);
    if (error != std::errc{}) throw std::logic_error("float text buffer too small");
    return std::string(buffer.data(), end);
}

}  // namespace

std::string format_shortest(double value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    std::string text = to_chars_text(value);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string format_shortest_plain(double value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    return to_chars_text(value, std::chars_format::fixed);
}

std::string format_fixed(double value, int decimals, bool explicit_sign) {
    std::string text = std::isfinite(value) ? to_chars_text(value, std::chars_format::fixed, decimals)
                                            : non_finite_text(value);
    if (explicit_sign && !std::isnan(value) && !std::signbit(value)) text.insert(0, 1, '+');
    return text;
}

std::string format_scientific(double value, int fraction_digits) {
    if (!std::isfinite(value)) return non_finite_text(value);
    // to_chars writes "d.ddde+XX"; rewrite the exponent part.
    const std::string text = to_chars_text(value, std::chars_format::scientific, fraction_digits);
    const std::size_t e = text.find('e');
    std::string out = text.substr(0, e);
    out += 'E';
    std::string_view exponent = std::string_view(text).substr(e + 1);
    if (exponent.front() == '-') out += '-';
    exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out += exponent;
    return out;
}

}  // namespace vantu::base
