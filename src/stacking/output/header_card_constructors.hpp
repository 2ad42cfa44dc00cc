#pragma once

// Typed constructors of the cards the stacking side writes. Nothing is validated here: the
// writers check keywords when writing.

#include <cstdint>
#include <string_view>

#include "fits/header_card.hpp"

namespace vantu::stacking {

fits::HeaderCard new_float_header_card(std::string_view keyword, double value, std::string_view comment);
fits::HeaderCard new_string_header_card(std::string_view keyword, std::string_view value, std::string_view comment);
fits::HeaderCard new_integer_header_card(std::string_view keyword, std::int64_t value, std::string_view comment);
fits::HeaderCard new_logical_header_card(std::string_view keyword, bool value, std::string_view comment);

}  // namespace vantu::stacking
