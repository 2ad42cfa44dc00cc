#pragma once

// Header lookups over ordered keyword aliases, keywords compared without ASCII case. The
// first alias some card bears decides, through the first card bearing it; later aliases are
// not consulted even when that card's value is unusable.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fits/fits_card.hpp"

namespace vantu::stacking {

using KeywordAliases = std::initializer_list<std::string_view>;

// The first card bearing the first alias that some card bears; null when none does.
const fits::FitsCard* find_alias_card(std::span<const fits::FitsCard> cards, KeywordAliases aliases);

// An integer, a real, or a text read as a decimal number; kept only when finite.
std::optional<double> find_header_number(std::span<const fits::FitsCard> cards, KeywordAliases aliases);

// A text or raw value, trimmed; blank or any other value kind gives none.
std::optional<std::string> find_header_text(std::span<const fits::FitsCard> cards, KeywordAliases aliases);

// A logical; a non-zero integer or finite real; or the words 1/t/y/yes/true and 0/f/n/no/false
// (trimmed, any ASCII case). Anything else gives none.
std::optional<bool> find_header_flag(std::span<const fits::FitsCard> cards, std::string_view keyword);

}  // namespace vantu::stacking
