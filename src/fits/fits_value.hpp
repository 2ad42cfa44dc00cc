#pragma once

// The value of a FITS header card, and the one lenient grammar by which value texts of FITS
// cards and of XISF FITSKeyword elements are read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantu::fits {

class FitsValue {
public:
    // The order is the tag.
    enum class Kind : std::uint8_t { Logical, Integer, Float, String, Raw };

    static FitsValue logical(bool value) { return FitsValue(Storage(std::in_place_index<0>, value)); }
    static FitsValue integer(std::int64_t value) { return FitsValue(Storage(std::in_place_index<1>, value)); }
    static FitsValue real(double value) { return FitsValue(Storage(std::in_place_index<2>, value)); }
    // The unquoted content of a quoted string.
    static FitsValue string(std::string text) { return FitsValue(Storage(std::in_place_index<3>, std::move(text))); }
    // A value text that is none of the above, as it stood (trimmed, before any comment).
    static FitsValue raw(std::string text) { return FitsValue(Storage(std::in_place_index<4>, std::move(text))); }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }

    // The payload when the value is of that kind, else null.
    const bool* as_logical() const { return std::get_if<0>(&storage_); }
    const std::int64_t* as_integer() const { return std::get_if<1>(&storage_); }
    const double* as_float() const { return std::get_if<2>(&storage_); }
    const std::string* as_string() const { return std::get_if<3>(&storage_); }
    const std::string* as_raw() const { return std::get_if<4>(&storage_); }

    bool operator==(const FitsValue&) const = default;

private:
    using Storage = std::variant<bool, std::int64_t, double, std::string, std::string>;
    explicit FitsValue(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

// Reads the text after a card's value indicator (or an XISF keyword's value). Never fails:
// what is no logical, integer, float or quoted string becomes Raw.
FitsValue parse_fits_value(std::string_view text);

// Integer → nearest double; Float → itself; String → trimmed and read with
// base::parse_float_text (so no 'D' exponent); Logical and Raw → none.
std::optional<double> fits_value_as_f64(const FitsValue& value);

// The number rule of card lookups: Integer as it is; Float truncated toward zero, saturated
// to the 64-bit range, NaN as 0; anything else is not a number.
std::optional<std::int64_t> fits_value_as_integer(const FitsValue& value);

}  // namespace vantu::fits
