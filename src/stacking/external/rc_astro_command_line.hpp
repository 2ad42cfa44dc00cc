#pragma once

// The argument list of a tool run, and the message forms of values and parameter kinds.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "stacking/external/rc_astro_location.hpp"
#include "stacking/external/rc_astro_request.hpp"
#include "stacking/external/rc_astro_schema.hpp"

namespace vantu::stacking {

// "Bool(true)", "Int(3)", "Float(2.5)", "Float(1e20)".
std::string rc_astro_value_text(const RcAstroValue& value);
// "Float { default: 0.5, min: 0.0, max: 1.0 }", "Bool { default: true }", "Int { default: 2, min: 1, max: 9 }".
std::string rc_astro_kind_text(const RcAstroParameterKind& kind);

// The arguments after the program path, each request parameter checked against the schema in
// the caller's order; the error is the message of the first parameter refused.
std::expected<std::vector<std::string>, std::string> rc_astro_arguments(const RcAstroSchema& schema,
                                                                         const RcAstroRequest& request,
                                                                         const std::string& host,
                                                                         const std::filesystem::path& absolute_input,
                                                                         const std::filesystem::path& absolute_output);

}  // namespace vantu::stacking
