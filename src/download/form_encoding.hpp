#pragma once

// The application/x-www-form-urlencoded body of a request: "name=value" pairs joined by "&",
// a space written "+", every byte but ASCII letters, digits, "*", "-", "." and "_"
// percent-encoded in upper-case hex.

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vantu::download {

using FormField = std::pair<std::string_view, std::string_view>;

std::string form_urlencode(std::span<const FormField> fields);

}  // namespace vantu::download
