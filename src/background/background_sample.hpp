#pragma once

// One measured sample box: a robust level per channel and a robust spread, and the compact
// form a fitted model keeps of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "background/background_inputs.hpp"

namespace vantu::background {

enum class SampleStatus : std::uint8_t { accepted = 0, rejected_noise = 1, rejected_residual = 2 };

// "accepted", "rejected_noise", "rejected_residual"
std::string_view sample_status_text(SampleStatus status);

struct BackgroundSample {
    std::vector<double> values;  // the box's median of each channel
    std::size_t x = 0;           // box centre, column
    std::size_t y = 0;           // box centre, row
    double dispersion = 0.0;     // mean over the channels of the robust sigma
    double weight = 1.0;
    SampleStatus status = SampleStatus::accepted;
    std::size_t pixels = 0;  // the usable pixels behind the values; 0 when not measured
};

struct StoredBackgroundSample {
    std::vector<float> values;
    std::size_t x = 0;
    std::size_t y = 0;
    float dispersion = 0.0f;
    float weight = 0.0f;
    SampleStatus status = SampleStatus::accepted;
};

// The box of `radius` around (centre_x, centre_y), clipped to the image; none when the centre
// pixel is masked or fewer than max(9, ceil(area / 4)) of its pixels are usable (unmasked, every
// channel finite). The centre must lie inside the image.
std::optional<BackgroundSample> measure_background_box(const BackgroundImageView& image, std::size_t centre_x,
                                                       std::size_t centre_y, std::size_t radius);

std::size_t count_accepted_samples(const std::vector<BackgroundSample>& samples);

// Same order; 64-bit values rounded to the nearest float.
std::vector<StoredBackgroundSample> store_background_samples(std::vector<BackgroundSample> samples);

}  // namespace vantu::background
