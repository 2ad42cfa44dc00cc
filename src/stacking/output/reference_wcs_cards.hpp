#pragma once

// The reference frame's world coordinate cards carried over into an output header, so that a
// stack inherits the reference's plate solution.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fits/fits_card.hpp"
#include "fits/header_card.hpp"

namespace vantu::stacking {

// The card with comment "copied from reference frame"; none for a non-finite real or an
// empty raw value, which no writer could state.
std::optional<fits::HeaderCard> copy_reference_card(const std::string& keyword, const fits::FitsValue& value);

// Appends the reference's WCS cards the output lacks (keywords compared exactly), in the
// reference's order. Nothing when the output already holds the six core cards (CRPIX, CRVAL,
// CTYPE of both axes) or the reference lacks any of them.
void copy_reference_wcs_cards(std::vector<fits::HeaderCard>& output, std::span<const fits::FitsCard> reference);

}  // namespace vantu::stacking
