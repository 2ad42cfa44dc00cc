#pragma once

// The stack options document: compact JSON, keys in the record's order, choices at their
// defaults left out ("weighting", "cfa_integration", "interpolation", "demosaic", the
// registration "model"), "cosmetic" null when off, floats in the shortest form of their own
// width. The same options always give the same bytes.

#include <string>

#include "stacking/options/stack_options.hpp"

namespace vantu::stacking {

void serialize_stack_options_json(const StackOptions& options, std::string& out);

}  // namespace vantu::stacking
