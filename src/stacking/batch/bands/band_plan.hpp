#pragma once

// How band-wise integration cuts the image: bands of whole rows that fit half the budget (at
// most 128 MiB per set of all frames; one row when a row of all frames is larger), and pixel
// runs of 64 to 1024 pixels whose samples of all frames take at most 256 KiB.

#include <algorithm>
#include <cstddef>

#include "stacking/batch/batch_options.hpp"

namespace vantu::stacking {

struct BandPlan {
    BatchShape shape;
    std::size_t frames = 0;
    std::size_t rows_per_band = 0;
    std::size_t band_count = 0;
    std::size_t run_pixels = 0;

    std::size_t samples_per_row() const { return shape.width * shape.channels; }
    std::size_t band_first_sample(std::size_t band) const { return band * rows_per_band * samples_per_row(); }
    std::size_t band_length(std::size_t band) const {
        return (std::min((band + 1) * rows_per_band, shape.height) - band * rows_per_band) * samples_per_row();
    }
    std::size_t buffer_length() const { return rows_per_band * samples_per_row(); }
};

BandPlan plan_bands(BatchShape shape, std::size_t frame_count, std::uint64_t band_budget_bytes);

}  // namespace vantu::stacking
