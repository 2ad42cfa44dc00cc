#pragma once

// Text forms of 64-bit floats shared by messages, reprs, JSON and header writers.
// Every form writes non-finite values as "NaN", "inf" and "-inf", and every rounding is
// to the nearest representable text with ties to even, decided on the exact binary value.

#include <optional>
#include <string>
#include <string_view>

namespace vantu::base {

// Shortest text that reads back as the same double, in std::to_chars' general form
// ("0.1", "1e+20", "-0"); integral values without an exponent get ".0" ("3.0", "-0.0"),
// as JSON floats are written.
std::string format_shortest(double value);

// Shortest round-trip digits, never with an exponent ("100000000000000000000", "0.0001").
std::string format_shortest_plain(double value);

// The fewest significant digits that read back as the same float, padded with zeros and never
// with an exponent ("16", "0.1", "340282350000000000000000000000000000000").
std::string format_shortest_plain_f32(float value);

// Fixed-point text with exactly `decimals` digits after the point ("3.14159"; no point when
// `decimals` is 0). With `explicit_sign`, "+" precedes positive values and +0 ("+0.00"); "-"
// precedes every value with the sign bit set, negative zero and values rounding to zero included.
std::string format_fixed(double value, int decimals, bool explicit_sign = false);

// Scientific text with one digit before the point, exactly `fraction_digits` after it, an
// upper-case "E" and the exponent without plus sign or leading zeros: 2000.0 with 13 digits
// gives "2.0000000000000E3", 2.5e-4 gives "2.5000000000000E-4".
std::string format_scientific(double value, int fraction_digits);

// Shortest round-trip text as diagnostic lines print it: plain with a fractional part
// ("1.0", "0.0001"), or with a bare exponent when non-zero and below 1e-4 or at least 1e16 in
// magnitude ("1e-5", "2.5e16").
std::string format_shortest_debug(double value);

// The JSON number of a float field: the shortest digits that read back at the field's own
// width, in plain notation while the first significant digit's decimal exponent e lies in
// [-5, 15] (64-bit) or [-6, 12] (32-bit), with ".0" when integral ("4.0", "0.015"); outside it
// the digits with a bare exponent ("1e16", "1.5e-7"). Zero is "0.0", non-finite values "null".
std::string format_json_f64(double value);
std::string format_json_f32(float value);

// Reads decimal float text, the whole of it: an optional sign, then digits with an optional
// point and an optional e/E exponent, or inf, infinity or nan in any letter case. Correctly
// rounded, overflowing to inf and underflowing to zero, whatever the process locale. None for
// anything else (a D exponent, a decimal comma, hex, surrounding blanks).
std::optional<double> parse_float_text(std::string_view text);

}  // namespace vantu::base
