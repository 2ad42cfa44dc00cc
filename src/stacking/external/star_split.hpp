#pragma once

// Splitting a stretched RGB image into its starless image and its (unscreened) stars with
// StarXTerminator, the tool "sxt" of the RC Astro program.

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/progress.hpp"
#include "stacking/external/rc_astro_location.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct StarSplit {
    StackImage starless;
    StackImage stars;
};

// Samples outside 0..1 are brought into it on the way in, (v - offset) / scale, and both
// outputs are taken back (the stars by the scale alone). The tool works in a private scratch
// directory that is gone when this returns, whatever the outcome. The image is normalised in
// place, so it is taken by value.
std::expected<StarSplit, StackError> split_stars_with_rc_astro(StackImage image, const RcAstroLocation& location,
                                                               base::CancelPoll& cancel,
                                                               base::FractionProgress& progress);

// Reads one file the tool wrote, which must have the image's geometry, and maps every sample
// v to v * scale + offset (unless that is the identity); the header is dropped.
std::expected<StackImage, StackError> read_external_tool_output(const StackImage& image, std::string_view tool,
                                                                float scale, const std::filesystem::path& path,
                                                                float offset);

}  // namespace vantu::stacking
