#pragma once

// PLIO_1 decoding: the line-list encoding of integer masks.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "fits/fits_error.hpp"

namespace vantu::fits {

// Decodes `count` pixels from the line list `words`; pixels the list does not reach are 0.
// Fails with malformed "PLIO line list ends early" when its header or an instruction is cut.
std::expected<std::vector<std::int64_t>, FitsError> plio_decode(std::span<const std::int16_t> words,
                                                                std::uint64_t count);

}  // namespace vantu::fits
