/*
 * Cuts raw header blocks into cards and answers lookups on the resulting list. The parser walks
 * fixed-size cards in file order, sorts them by keyword, and lets a continuation extend the card
 * stored last, so the order of the cards matters. The lookups scan the list from the front and
 * build on one another: the typed getters use the card search, and the axis, table size and
 * parameter functions use the typed getters.
 */
#include "fits/fits_card.hpp"

#include <algorithm>

#include "base/ascii_case.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace vantu::fits {

namespace {

std::string card_text(std::string_view columns) {
    return std::string(base::trim_white_space(base::lossy_utf8(columns)));
}

// A HIERARCH key: non-empty, printable ASCII without apostrophe, '/' or '='.
bool is_hierarch_key(std::string_view key) {
    if (key.empty()) return false;
    return std::ranges::all_of(key, [](char c) {
        return c >= 0x20 && c <= 0x7E && c != '\'' && c != '/' && c != '=';
    });
}

// Joins onto the last stored card, and only if its value is a string ending in '&'; otherwise the
// text is dropped. The mark is cut and the new text added, so "abc&" and "def&" give "abcdef&",
// whose own '&' lets a further CONTINUE join.
void append_continuation(FitsHeader& header, std::string_view columns) {
    if (header.cards.empty()) return;
    const std::string* last = header.cards.back().value.as_string();
    if (last == nullptr || !last->ends_with('&')) return;
    const FitsValue next = parse_fits_value(base::lossy_utf8(columns));
    const std::string* more = next.as_string();
    if (more == nullptr) return;
    // Built as a separate string first, because `last` points into the value that the next line
    // replaces.
    std::string joined = last->substr(0, last->size() - 1) + *more;
    header.cards.back().value = FitsValue::string(std::move(joined));
}

// Splits at the first '=', so later ones stay in the value. A card without '=' or with an unfit
// key is skipped without failing the header.
void append_hierarch(FitsHeader& header, std::string_view columns) {
    const std::string text = base::lossy_utf8(columns);
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) return;
    const std::string_view key = base::trim_white_space(std::string_view(text).substr(0, equals));
    if (!is_hierarch_key(key)) return;
    header.cards.push_back({std::string(key), parse_fits_value(std::string_view(text).substr(equals + 1))});
}

std::string numbered(std::string_view prefix, int number) { return std::string(prefix) + std::to_string(number); }

// Reads `prefix`1 to `prefix`n. A count of zero or less gives an empty list, which differs from
// the none returned for a bad axis card.
std::optional<std::vector<std::uint64_t>> axes_from(std::span<const FitsCard> cards, std::int64_t count,
                                                    std::string_view prefix) {
    const int n = static_cast<int>(std::clamp<std::int64_t>(count, 0, 999));
    std::vector<std::uint64_t> axes;
    axes.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        const auto length = header_integer(cards, numbered(prefix, i));
        if (!length || *length < 0) return std::nullopt;
        axes.push_back(static_cast<std::uint64_t>(*length));
    }
    return axes;
}

}  // namespace

std::expected<ParsedHeader, FitsError> parse_header_cards(std::span<const std::byte> bytes) {
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The division drops a partial block at the end: 5000 bytes hold one whole block, and an END
    // after byte 2880 is not seen.
    const std::size_t whole_blocks = all.size() / kBlockBytes;
    ParsedHeader parsed;
    FitsHeader& header = parsed.header;
    for (std::size_t block = 0; block < whole_blocks; ++block) {
        for (std::size_t card = 0; card < kBlockBytes / kCardBytes; ++card) {
            const std::string_view image = all.substr(block * kBlockBytes + card * kCardBytes, kCardBytes);
            const std::string_view field = image.substr(0, 8);
            // The cast matters where char is signed, since bytes above 0x7F would then be negative
            // and pass the test.
            if (std::ranges::any_of(field, [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
                return std::unexpected(FitsError::malformed("non-ASCII keyword"));
            const std::string_view keyword = base::trim_white_space_end(field);
            if (keyword.empty()) continue;
            // HISTORY and COMMENT are tested before the '=' in column nine, so a remark that
            // happens to have one there stays text.
            if (keyword == "HISTORY") {
                header.history.push_back(card_text(image.substr(8)));
            } else if (keyword == "COMMENT") {
                header.comments.push_back(card_text(image.substr(8)));
            } else if (keyword == "END") {
                // Counts whole blocks because `block` starts at zero: an END in the second block
                // gives 5760, and cards after END are not looked at.
                parsed.length_bytes = (block + 1) * kBlockBytes;
                return parsed;
            } else if (image[8] == '=') {
                header.cards.push_back({std::string(keyword), parse_fits_value(base::lossy_utf8(image.substr(9)))});
            } else if (keyword == "CONTINUE") {
                append_continuation(header, image.substr(8));
            } else if (keyword == "HIERARCH") {
                append_hierarch(header, image.substr(8));
            }
        }
    }
    return std::unexpected(FitsError::malformed("header runs past EOF"));
}

// The result points into the caller's list, so it is valid only as long as that list is unchanged.
const FitsCard* find_card(std::span<const FitsCard> cards, std::string_view keyword) {
    for (const FitsCard& card : cards)
        if (card.keyword == keyword) return &card;
    return nullptr;
}

std::optional<std::int64_t> header_integer(std::span<const FitsCard> cards, std::string_view keyword) {
    const FitsCard* card = find_card(cards, keyword);
    return card ? fits_value_as_integer(card->value) : std::nullopt;
}

std::optional<double> header_float(std::span<const FitsCard> cards, std::string_view keyword) {
    const FitsCard* card = find_card(cards, keyword);
    return card ? fits_value_as_f64(card->value) : std::nullopt;
}

bool header_is_true(std::span<const FitsCard> cards, std::string_view keyword) {
    const FitsCard* card = find_card(cards, keyword);
    const bool* logical = card ? card->value.as_logical() : nullptr;
    return logical != nullptr && *logical;
}

const std::string* header_string(std::span<const FitsCard> cards, std::string_view keyword) {
    const FitsCard* card = find_card(cards, keyword);
    return card ? card->value.as_string() : nullptr;
}

std::optional<std::vector<std::uint64_t>> header_axes(std::span<const FitsCard> cards) {
    return axes_from(cards, header_integer(cards, "NAXIS").value_or(0), "NAXIS");
}

std::optional<std::vector<std::uint64_t>> header_compressed_axes(std::span<const FitsCard> cards) {
    const auto count = header_integer(cards, "ZNAXIS");
    if (!count) return std::nullopt;
    return axes_from(cards, *count, "ZNAXIS");
}

// For NAXIS1 = 8, NAXIS2 = 100 and PCOUNT = 50 the size is 850. A PCOUNT that is missing or not a
// number counts as 0, while the other two are required.
std::optional<std::uint64_t> table_data_size(std::span<const FitsCard> cards) {
    const auto row_bytes = header_integer(cards, "NAXIS1");
    const auto rows = header_integer(cards, "NAXIS2");
    const auto heap = header_integer(cards, "PCOUNT").value_or(0);
    // Signs are checked before the casts below, which would turn a negative size into a huge
    // unsigned one.
    if (!row_bytes || !rows || *row_bytes < 0 || *rows < 0 || heap < 0) return std::nullopt;
    std::uint64_t table, total;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(*row_bytes), static_cast<std::uint64_t>(*rows), &table) ||
        __builtin_add_overflow(table, static_cast<std::uint64_t>(heap), &total))
        return std::nullopt;
    return total;
}

std::optional<std::int64_t> find_named_parameter(std::span<const FitsCard> cards, std::string_view name) {
    for (int i = 1; i <= 999; ++i) {
        const std::string* key = header_string(cards, numbered("ZNAME", i));
        if (key == nullptr) return std::nullopt;
        // The first match settles the result: if ZNAME2 matches, only ZVAL2 is read, and none
        // comes back when it has no number.
        if (base::equals_ignoring_ascii_case(base::trim_white_space(*key), name))
            return header_integer(cards, numbered("ZVAL", i));
    }
    return std::nullopt;
}

}  // namespace vantu::fits
