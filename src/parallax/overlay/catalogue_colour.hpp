#pragma once

// The label colour of a catalogued object by the catalogue its identifier names, and the
// prefix tests behind it (automatic tours name their stops with them too).

#include <string_view>

#include "parallax/options/parallax_options.hpp"

namespace vantu::parallax {

// The colour of an object that is not star-like, from its identifier.
Rgb8 catalogue_colour(std::string_view identifier);

// The name equals the prefix, or begins with it followed by white space (ASCII letters compare
// without case).
bool starts_with_catalogue_word(std::string_view name, std::string_view prefix);

// The name begins with the prefix and, after any white space, an ASCII digit ("M31", "M 31").
bool starts_with_catalogue_number(std::string_view name, std::string_view prefix);

// "Sh", then after any white space "2-" or "2 " ("Sh2-155", "SH 2-155", "Sh2 155").
bool is_sharpless_designation(std::string_view name);

}  // namespace vantu::parallax
