#pragma once

// A finished drizzle of a live stack's frames, with what writing it as a file needs.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "fits/fits_card.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct DrizzleResult {
    StackImage image;   // the drizzled linear mean, NaN where no drop arrived
    StackImage weight;  // drop area in output pixels times frame weight, summed
    std::uint32_t scale = 1;
    std::vector<fits::FitsCard> reference_headers;  // the reference frame's, unchanged
    std::vector<std::filesystem::path> inputs;      // every file the stack read
    std::uint32_t accepted_frames = 0;
    std::uint32_t rejected_frames = 0;
};

}  // namespace vantu::stacking
