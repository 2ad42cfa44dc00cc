#pragma once

// The application/x-www-form-urlencoded body of a request: "name=value" pairs joined by "&",
// a space written "+", every byte but ASCII letters, digits, "*", "-", "." and "_"
// percent-encoded in upper-case hex; and the path of a URL built from outside names.

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vantu::download {

using FormField = std::pair<std::string_view, std::string_view>;

std::string form_urlencode(std::span<const FormField> fields);

// Each "/"-separated segment of `path` with every byte but ASCII letters, digits, "-", ".",
// "_" and "~" percent-encoded, so that no name can change what the URL addresses.
std::string encode_path_segments(std::string_view path);

}  // namespace vantu::download
