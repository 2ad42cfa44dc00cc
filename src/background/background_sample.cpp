/*
 * Measures a robust level and spread in a box of pixels, and turns the measured samples into the
 * compact list that a model keeps. The measurement gathers the usable pixels into one list per
 * channel, then takes each list's median and the median of its absolute deviations. A new sample
 * starts out accepted; residual rejection changes the status later, and counting and storing read
 * it.
 */
#include "background/background_sample.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "base/robust_stats.hpp"

namespace vantu::background {

std::string_view sample_status_text(SampleStatus status) {
    switch (status) {
        case SampleStatus::accepted: return "accepted";
        case SampleStatus::rejected_noise: return "rejected_noise";
        case SampleStatus::rejected_residual: return "rejected_residual";
    }
    // Reached only by a value that is none of the enumerators; the caller then gets an empty view.
    return {};
}

std::optional<BackgroundSample> measure_background_box(const BackgroundImageView& image, std::size_t centre_x,
                                                       std::size_t centre_y, std::size_t radius) {
    const std::size_t width = image.width, channels = image.channels;
    const std::uint8_t* mask = image.mask ? image.mask->data() : nullptr;
    if (mask != nullptr && mask[centre_y * width + centre_x] != 0) return std::nullopt;

    // The comparison comes before the subtraction because the coordinates are unsigned: centre 3
    // with radius 5 gives 0 here, where 3 - 5 would wrap to a huge index.
    const std::size_t x0 = centre_x > radius ? centre_x - radius : 0;
    const std::size_t y0 = centre_y > radius ? centre_y - radius : 0;
    const std::size_t x1 = std::min(centre_x + radius, width - 1);
    const std::size_t y1 = std::min(centre_y + radius, image.height - 1);
    const std::size_t area = (x1 - x0 + 1) * (y1 - y0 + 1);

    std::vector<std::vector<float>> lists(channels);
    for (auto& list : lists) list.reserve(area);
    for (std::size_t y = y0; y <= y1; ++y) {
        for (std::size_t x = x0; x <= x1; ++x) {
            const std::size_t pixel = y * width + x;
            if (mask != nullptr && mask[pixel] != 0) continue;
            const float* samples = image.samples.data() + pixel * channels;
            // One non-finite channel drops the pixel from every channel, so the lists stay equally
            // long and the first one's length counts the usable pixels.
            if (!std::all_of(samples, samples + channels, [](float v) { return std::isfinite(v); })) continue;
            for (std::size_t c = 0; c < channels; ++c) lists[c].push_back(samples[c]);
        }
    }
    const std::size_t usable = lists[0].size();
    // The area is that of the clipped box: radius 5 needs 31 of 121 pixels inside the image, but 9
    // of 36 in a corner.
    if (usable < std::max<std::size_t>(9, (area + 3) / 4)) return std::nullopt;

    BackgroundSample sample;
    sample.values.reserve(channels);
    sample.x = centre_x;
    sample.y = centre_y;
    sample.pixels = usable;
    double sigma_sum = -0.0;
    for (std::vector<float>& list : lists) {
        const std::optional<float> level = base::median_f32_in_place(list);
        if (!level) return std::nullopt;
        // The deviations overwrite the pixel values, so the level must be taken first.
        for (float& v : list) v = std::fabs(v - *level);
        const std::optional<float> deviation = base::median_f32_in_place(list);
        if (!deviation) return std::nullopt;
        sample.values.push_back(*level);
        sigma_sum += static_cast<double>(*deviation * base::mad_to_sigma);
    }
    sample.dispersion = sigma_sum / static_cast<double>(channels);
    return sample;
}

std::size_t count_accepted_samples(const std::vector<BackgroundSample>& samples) {
    return std::count_if(samples.begin(), samples.end(),
                         [](const BackgroundSample& s) { return s.status == SampleStatus::accepted; });
}

std::vector<StoredBackgroundSample> store_background_samples(std::vector<BackgroundSample> samples) {
    std::vector<StoredBackgroundSample> stored;
    stored.reserve(samples.size());
    for (const BackgroundSample& sample : samples) {
        StoredBackgroundSample& out = stored.emplace_back();
        // Levels measured above are float medians widened to double, so narrowing them loses
        // nothing; the dispersion can round. The pixel count is not kept.
        out.values.assign(sample.values.begin(), sample.values.end());
        out.x = sample.x;
        out.y = sample.y;
        out.dispersion = static_cast<float>(sample.dispersion);
        out.weight = static_cast<float>(sample.weight);
        out.status = sample.status;
    }
    return stored;
}

}  // namespace vantu::background
