/*
 * Builds header cards of the four value types, copying the keyword, comment and any text value
 * into the card so that the caller's views need not outlive the call.
 */
#include "stacking/output/header_card_constructors.hpp"

#include <string>

namespace vantu::stacking {

// The card's members run keyword, comment, value, while the parameters here run keyword, value,
// comment.
fits::HeaderCard new_float_header_card(std::string_view keyword, double value, std::string_view comment) {
    return {std::string(keyword), std::string(comment), fits::FitsValue::real(value)};
}

fits::HeaderCard new_string_header_card(std::string_view keyword, std::string_view value, std::string_view comment) {
    return {std::string(keyword), std::string(comment), fits::FitsValue::string(std::string(value))};
}

fits::HeaderCard new_integer_header_card(std::string_view keyword, std::int64_t value, std::string_view comment) {
    return {std::string(keyword), std::string(comment), fits::FitsValue::integer(value)};
}

fits::HeaderCard new_logical_header_card(std::string_view keyword, bool value, std::string_view comment) {
    return {std::string(keyword), std::string(comment), fits::FitsValue::logical(value)};
}

}  // namespace vantu::stacking
