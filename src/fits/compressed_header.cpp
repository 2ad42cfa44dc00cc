/*
 * Rebuilds an image header from the cards of the table that holds the compressed image. The
 * structural cards come first, in the order FITS requires, with values taken from the Z keywords;
 * the remaining table cards follow in their old order after passing the drop filter and the
 * renaming. `column_number` is the one parser of numbered keywords behind both the filter and the
 * column tests.
 */
#include "fits/compressed_header.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace vantu::fits {

namespace {

constexpr std::string_view kColumnPrefixes[] = {"TTYPE", "TFORM", "TUNIT", "TNULL", "TSCAL",
                                                "TZERO", "TDISP", "TBCOL", "TDIM",  "TCTYP",
                                                "TCUNI", "TCRPX", "TCRVL", "TCDLT", "TRPOS"};

// Matched as whole keywords against the table's own names, before renaming. That is why the
// table's CHECKSUM goes while ZHECKSUM survives and comes out as CHECKSUM.
constexpr std::string_view kDropped[] = {
    "XTENSION", "ZTENSION", "BITPIX", "PCOUNT",  "GCOUNT",   "TFIELDS",  "THEAP",  "CHECKSUM",
    "DATASUM",  "ZIMAGE",   "ZSIMPLE", "ZBITPIX", "ZNAXIS",  "ZPCOUNT",  "ZGCOUNT", "ZCMPTYPE",
    "ZMASKCMP", "ZQUANTIZ", "ZDITHER0", "ZSCALE", "ZZERO",   "ZBLANK"};

// The numbered compression keywords dropped with any number (ZNAXIS1, ZTILE2, ZNAME3, ZVAL4).
constexpr std::string_view kNumberedDropped[] = {"ZNAXIS", "ZTILE", "ZNAME", "ZVAL"};

// False for empty text, which lets `column_number` read `digits[0]` after this test.
bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_dropped(const FitsCard& card) {
    const std::string_view keyword = card.keyword;
    if (keyword.starts_with("NAXIS") || std::ranges::find(kDropped, keyword) != std::end(kDropped)) return true;
    for (std::string_view prefix : kNumberedDropped)
        if (column_number(keyword, prefix) != 0) return true;
    // Only the conventional name of the compressed table is dropped; a name given to the image
    // itself is kept.
    if (keyword == "EXTNAME") {
        const std::string* name = card.value.as_string();
        if (name != nullptr && *name == "COMPRESSED_IMAGE") return true;
    }
    return is_column_keyword(keyword);
}

std::string_view image_keyword(std::string_view keyword) {
    if (keyword == "ZEXTEND") return "EXTEND";
    if (keyword == "ZBLOCKED") return "BLOCKED";
    if (keyword == "ZHECKSUM") return "CHECKSUM";
    if (keyword == "ZDATASUM") return "DATASUM";
    return keyword;
}

// The match is exact: a column name in lower case or with padding does not count.
bool has_zblank_column(std::span<const FitsCard> cards) {
    return std::ranges::any_of(cards, [](const FitsCard& card) {
        const std::string* name = card.value.as_string();
        return column_number(card.keyword, "TTYPE") != 0 && name != nullptr && *name == "ZBLANK";
    });
}

// There is no value for 8 bits, because FITS bytes are unsigned, nor for floating-point images.
std::optional<std::int64_t> most_negative(std::int64_t bitpix) {
    switch (bitpix) {
        case 16: return std::numeric_limits<std::int16_t>::min();
        case 32: return std::numeric_limits<std::int32_t>::min();
        case 64: return std::numeric_limits<std::int64_t>::min();
    }
    return std::nullopt;
}

}  // namespace

// "TTYPE12" with prefix "TTYPE" gives 12, while "TTYPE", "TTYPE012" and "TTYPE1234" give 0. Zero
// can stand for no match because a leading zero is refused, and the three-digit limit keeps
// `std::stoi` in range.
int column_number(std::string_view keyword, std::string_view prefix) {
    if (!keyword.starts_with(prefix)) return 0;
    const std::string_view digits = keyword.substr(prefix.size());
    if (digits.size() > 3 || !all_digits(digits) || digits[0] == '0') return 0;
    return std::stoi(std::string(digits));
}

bool is_column_keyword(std::string_view keyword) {
    return std::ranges::any_of(kColumnPrefixes, [&](std::string_view prefix) { return column_number(keyword, prefix) != 0; });
}

std::vector<FitsCard> translate_compressed_header(std::span<const FitsCard> table_cards) {
    std::vector<FitsCard> cards;
    if (const FitsCard* simple = find_card(table_cards, "ZSIMPLE"))
        cards.push_back({"SIMPLE", simple->value});
    else
        cards.push_back({"XTENSION", FitsValue::string("IMAGE")});
    // Missing keywords do not fail here: without ZBITPIX the header says BITPIX 0, and without
    // usable axes NAXIS 0.
    const std::int64_t bitpix = header_integer(table_cards, "ZBITPIX").value_or(0);
    cards.push_back({"BITPIX", FitsValue::integer(bitpix)});
    const auto axes = header_compressed_axes(table_cards).value_or(std::vector<std::uint64_t>{});
    cards.push_back({"NAXIS", FitsValue::integer(static_cast<std::int64_t>(axes.size()))});
    for (std::size_t i = 0; i < axes.size(); ++i)
        cards.push_back({"NAXIS" + std::to_string(i + 1), FitsValue::integer(static_cast<std::int64_t>(axes[i]))});
    const FitsCard* pcount = find_card(table_cards, "ZPCOUNT");
    const FitsCard* gcount = find_card(table_cards, "ZGCOUNT");
    cards.push_back({"PCOUNT", pcount ? pcount->value : FitsValue::integer(0)});
    cards.push_back({"GCOUNT", gcount ? gcount->value : FitsValue::integer(1)});
    // BLANK has a meaning only for integer images. A ZBLANK keyword wins over a ZBLANK column;
    // with just the column, a 16-bit image gets -32768.
    if (bitpix > 0) {
        if (const FitsCard* blank = find_card(table_cards, "ZBLANK"))
            cards.push_back({"BLANK", blank->value});
        else if (const auto lowest = most_negative(bitpix); lowest && has_zblank_column(table_cards))
            cards.push_back({"BLANK", FitsValue::integer(*lowest)});
    }
    for (const FitsCard& card : table_cards)
        if (!is_dropped(card)) cards.push_back({std::string(image_keyword(card.keyword)), card.value});
    return cards;
}

}  // namespace vantu::fits
