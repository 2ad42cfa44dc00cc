#pragma once

// The header every master frame is written with: how it was made (kind, schema, inputs,
// rejection, calibration flags, mask figures), its exposure and CFA layout, then the
// descriptive cards of its first input.

#include <vector>

#include "fits/header_card.hpp"
#include "stacking/masters/master_build.hpp"

namespace vantu::stacking {

std::vector<fits::HeaderCard> master_header_cards(const MasterResult& result);

}  // namespace vantu::stacking
