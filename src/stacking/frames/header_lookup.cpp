/*
 * Turns header cards into numbers, texts and flags, giving an absent result both for a missing
 * card and for a value that cannot be used. The typed lookups first pick one card through
 * find_alias_card and then judge that card alone. Nothing is stored between calls, and a returned
 * card pointer refers into the caller's span, so it lasts only as long as those cards do.
 */
#include "stacking/frames/header_lookup.hpp"

#include <cmath>

#include "base/ascii_case.hpp"
#include "base/white_space.hpp"

namespace vantu::stacking {
namespace {

// Null for a logical or a number; otherwise the pointer refers into the value itself.
const std::string* text_or_raw(const fits::FitsValue& value) {
    return value.as_string() ? value.as_string() : value.as_raw();
}

}  // namespace

const fits::FitsCard* find_alias_card(std::span<const fits::FitsCard> cards, KeywordAliases aliases) {
    // The aliases form the outer loop, so their order beats card order: for aliases A, B and cards
    // B, A the card A is returned.
    for (std::string_view alias : aliases)
        for (const fits::FitsCard& card : cards)
            if (base::equals_ignoring_ascii_case(card.keyword, alias)) return &card;
    return nullptr;
}

std::optional<double> find_header_number(std::span<const fits::FitsCard> cards, KeywordAliases aliases) {
    const fits::FitsCard* card = find_alias_card(cards, aliases);
    if (card == nullptr) return std::nullopt;
    const std::optional<double> number = fits::fits_value_as_f64(card->value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

std::optional<std::string> find_header_text(std::span<const fits::FitsCard> cards, KeywordAliases aliases) {
    const fits::FitsCard* card = find_alias_card(cards, aliases);
    if (card == nullptr) return std::nullopt;
    const std::string* text = text_or_raw(card->value);
    if (text == nullptr) return std::nullopt;
    const std::string_view trimmed = base::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<bool> find_header_flag(std::span<const fits::FitsCard> cards, std::string_view keyword) {
    const fits::FitsCard* card = find_alias_card(cards, {keyword});
    if (card == nullptr) return std::nullopt;
    const fits::FitsValue& value = card->value;
    if (const bool* logical = value.as_logical()) return *logical;
    if (const std::int64_t* integer = value.as_integer()) return *integer != 0;
    if (const double* real = value.as_float()) {
        if (!std::isfinite(*real)) return std::nullopt;
        return *real != 0;
    }
    // Logical, integer and real values have returned by now, so the dereference relies on a text
    // or raw value being all that is left.
    const std::string word = base::ascii_lower(base::trim_white_space(*text_or_raw(value)));
    if (word == "1" || word == "t" || word == "y" || word == "yes" || word == "true") return true;
    if (word == "0" || word == "f" || word == "n" || word == "no" || word == "false") return false;
    return std::nullopt;
}

}  // namespace vantu::stacking
