#pragma once

// The file a finished stack leaves as: the caller's stack cards, then the reference frame's
// world coordinate cards, with the image.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "base/progress.hpp"
#include "fits/fits_card.hpp"
#include "fits/header_card.hpp"
#include "stacking/drizzle/drizzle_result.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// The caller's cards in their order, then the reference's WCS cards they lack. `cancel` as for
// write_stack_image_file.
std::expected<void, StackError> write_stack_fits(const std::filesystem::path& path, const StackImage& image,
                                                 std::span<const fits::FitsCard> reference_header,
                                                 std::vector<fits::HeaderCard> cards,
                                                 base::CancelPoll* cancel = nullptr);

// STACKCNT and STACKREJ first, as integers.
std::expected<void, StackError> write_stack_fits_with_counts(const std::filesystem::path& path, const StackImage& image,
                                                             std::uint32_t accepted, std::uint32_t rejected,
                                                             std::span<const fits::FitsCard> reference_header,
                                                             base::CancelPoll* cancel = nullptr);

// The drizzled image (not its weights) with STACKCNT, STACKREJ and DRIZSCL, then the reference
// WCS rewritten for the drizzle grid.
std::expected<void, StackError> write_drizzle_fits(const std::filesystem::path& path, const DrizzleResult& result);

}  // namespace vantu::stacking
