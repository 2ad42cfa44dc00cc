#pragma once

// One frame as read for stacking: the image plus what later steps need from its header.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fits/fits_card.hpp"
#include "fits/fits_image.hpp"
#include "stacking/frames/bayer_layout.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct SourceFrame {
    StackImage image;
    std::vector<fits::FitsCard> header_cards;  // file order, then any WCS cards of an XISF solution
    std::optional<double> exposure_seconds;    // finite and positive when present
    // The sample range an XISF file declares (its bounds attribute); never for FITS.
    std::optional<std::pair<double, double>> declared_bounds;
    BayerLayout bayer;
    std::filesystem::path path;  // as the caller gave it
};

// Builds the frame from a decoded image. Header lookups compare keywords exactly and take the
// first card. A three-plane image is re-interleaved into three channels and has no Bayer
// pattern; any other plane count is one channel (and is refused unless it is 1).
// declared_bounds is left absent. `reused_samples`, when it holds exactly one value per
// decoded sample, is written over instead of fresh memory (callers reading many frames hand
// back the last one's).
std::expected<SourceFrame, StackError> source_frame_from_image(fits::FitsImage decoded, std::filesystem::path path,
                                                               base::Buffer<float> reused_samples = {});

// The BAYERPAT value of a one-channel frame whose card names no Bayer layout, as written
// ('RGB', 3): such a frame is stacked as one channel of the raw mosaic. None otherwise.
std::optional<std::string> unread_bayer_pattern(const SourceFrame& frame);

}  // namespace vantu::stacking
