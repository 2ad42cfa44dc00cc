#pragma once

// Scalar and text values of the Property elements of an astrometric solution.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "xisf/xisf_property_values.hpp"

namespace vantu::xisf {

// From the data block when the element has a location (it must be UTF-8), else the value
// attribute, else the element text, as stored. None when the key is absent.
std::expected<std::optional<std::string>, std::string> read_property_text(const SolutionPropertyMap& properties,
                                                                           std::string_view key);

// A number from the value attribute or the text, trimmed: Boolean-typed as 0/false or
// 1/true, else decimal or a signed 0x, 0b or 0o integer. None when the key is absent.
std::expected<std::optional<double>, std::string> read_real_property(const SolutionPropertyMap& properties,
                                                                      std::string_view key);

}  // namespace vantu::xisf
