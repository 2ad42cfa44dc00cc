#pragma once

// The one check every opener of a stack runs on its options before anything else.

#include <expected>

#include "stacking/options/stack_options.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// Nothing, or the first failure in the order: registration, weighting (noise weighting
// only), normalization (local modes only), rejection (delta-sigma only), cosmetic (when
// present), acceptance. The failure names the first field refused by `name`.
std::expected<void, StackError> validate_stack_options(const StackOptions& options,
                                                       OptionFieldNamer name = document_key);

}  // namespace vantu::stacking
