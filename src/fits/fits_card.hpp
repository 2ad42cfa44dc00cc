#pragma once

// FITS header cards as read from a file, the cutting of header bytes into cards, and the
// lookups made on a card list. Every lookup takes the first card whose keyword equals the
// wanted one byte for byte.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fits/fits_error.hpp"
#include "fits/fits_value.hpp"

namespace vantu::fits {

inline constexpr std::size_t kCardBytes = 80;
inline constexpr std::size_t kBlockBytes = 2880;

struct FitsCard {
    std::string keyword;  // trailing blanks removed; for HIERARCH cards the key after the word
    FitsValue value;

    bool operator==(const FitsCard&) const = default;
};

struct FitsHeader {
    std::vector<FitsCard> cards;        // file order, duplicates kept
    std::vector<std::string> history;   // one text per HISTORY card
    std::vector<std::string> comments;  // one text per COMMENT card
};

struct ParsedHeader {
    FitsHeader header;
    std::size_t length_bytes = 0;  // whole blocks up to and including the one holding END
};

// Cuts whole 2880-byte blocks into cards up to END. Fails with malformed "non-ASCII keyword"
// or "header runs past EOF" (no END in the whole blocks).
std::expected<ParsedHeader, FitsError> parse_header_cards(std::span<const std::byte> bytes);

const FitsCard* find_card(std::span<const FitsCard> cards, std::string_view keyword);

// The card's number (see fits_value_as_integer); none when missing or not a number.
std::optional<std::int64_t> header_integer(std::span<const FitsCard> cards, std::string_view keyword);

// fits_value_as_f64 of the first card; none when missing or not readable as a float.
std::optional<double> header_float(std::span<const FitsCard> cards, std::string_view keyword);

// Logical true in the first card with that keyword.
bool header_is_true(std::span<const FitsCard> cards, std::string_view keyword);

// The first card's String value, else null.
const std::string* header_string(std::span<const FitsCard> cards, std::string_view keyword);

// Axis lengths from NAXIS (missing or not a number: 0; clamped to 0..999) and NAXIS1..n;
// none when an axis card is missing, not a number or negative.
std::optional<std::vector<std::uint64_t>> header_axes(std::span<const FitsCard> cards);

// As header_axes with ZNAXIS and ZNAXISn, but a missing or non-numeric ZNAXIS gives none.
std::optional<std::vector<std::uint64_t>> header_compressed_axes(std::span<const FitsCard> cards);

// NAXIS1 × NAXIS2 + PCOUNT of a binary table; none when a size is missing, negative or the
// sum overflows.
std::optional<std::uint64_t> table_data_size(std::span<const FitsCard> cards);

// The number in ZVALi for the first ZNAMEi whose trimmed text equals `name` ignoring ASCII
// case; the search stops at the first ZNAMEi that is missing or not a String.
std::optional<std::int64_t> find_named_parameter(std::span<const FitsCard> cards, std::string_view name);

}  // namespace vantu::fits
