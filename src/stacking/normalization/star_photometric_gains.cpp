/*
 * Measures how much brighter the same stars are in the reference than in the frame. For one
 * channel, the brightest finite reference sample sets a saturation limit, then every star is
 * measured on both images over identical pixels and yields a flux ratio or drops out. The median
 * of the ratios becomes the channel's gain, which scales frame values to the reference. A single
 * channel without a usable gain makes the whole result none, so a returned vector is complete in
 * channel order.
 */
#include "stacking/normalization/star_photometric_gains.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "base/robust_stats.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

// Half the side of the pixel box read around a star: 2 × 13 + 1 = 27 pixels. Rounding the centre
// shifts it by at most 0.5, so the box still holds the whole annulus (12 + 0.5 < 13). Raise it
// together with annulus_outer.
constexpr double box_half_width = 13.0;
constexpr double aperture_radius = 5.0;
constexpr double annulus_inner = 8.0;
constexpr double annulus_outer = 12.0;
constexpr float saturation_fraction = 0.85f;
constexpr std::size_t fewest_stars = 12;

// The largest finite reference sample of the channel; order-free, so split freely.
float channel_level(const StackImage& reference, std::uint64_t channel) {
    const std::span<const float> samples = reference.samples();
    const std::uint64_t channels = reference.channels(), pixels = reference.width() * reference.height();
    float level = std::numeric_limits<float>::lowest();
    std::mutex merge;
    platform::parallel_for(pixels, 1 << 16, [&](std::size_t begin, std::size_t end) {
        float part = std::numeric_limits<float>::lowest();
        for (std::size_t i = begin; i < end; ++i) {
            const float v = samples[i * channels + channel];
            if (std::isfinite(v)) part = std::max(part, v);
        }
        // Taken once per chunk, after the chunk's own maximum is known, so the threads do not
        // contend for each sample.
        const std::lock_guard lock(merge);
        level = std::max(level, part);
    });
    return level;
}

// Scratch lists reused from star to star. Entry i of a reference list and entry i of its frame
// list come from the same pixel.
struct StarSamples {
    std::vector<float> aperture_reference, aperture_frame, annulus_reference, annulus_frame;
};

// The flux ratio of one star, or none when it does not count.
std::optional<float> star_flux_ratio(const StackImage& reference, const StackImage& frame, std::uint64_t channel,
                                     const core::Star& star, float saturation, StarSamples& samples) {
    const double cx = std::round(star.x), cy = std::round(star.y);
    const double width = double(reference.width()), height = double(reference.height());
    // Written as a negated conjunction so that NaN coordinates fail too. For a width of 100, cx
    // may run from 13 to 86, which gives columns 0 to 26 up to 73 to 99; the unsigned casts below
    // rely on this.
    if (!(box_half_width <= cx && cx + box_half_width < width && box_half_width <= cy &&
          cy + box_half_width < height))
        return std::nullopt;
    samples.aperture_reference.clear();
    samples.aperture_frame.clear();
    samples.annulus_reference.clear();
    samples.annulus_frame.clear();
    const std::uint64_t channels = reference.channels();
    const auto first_x = std::uint64_t(cx - box_half_width), first_y = std::uint64_t(cy - box_half_width);
    const auto side = std::uint64_t(2 * box_half_width + 1);
    for (std::uint64_t py = first_y; py < first_y + side; ++py) {
        for (std::uint64_t px = first_x; px < first_x + side; ++px) {
            const std::uint64_t at = (py * reference.width() + px) * channels + channel;
            const float r = reference.samples()[at], f = frame.samples()[at];
            // One non-finite sample anywhere in the box drops the star, even in a corner outside
            // both aperture and annulus.
            if (!std::isfinite(r) || !std::isfinite(f)) return std::nullopt;
            // Distances are taken from the unrounded star position, so the aperture follows the
            // subpixel centre.
            const double d = std::hypot(double(px) - star.x, double(py) - star.y);
            if (d <= aperture_radius) {
                samples.aperture_reference.push_back(r);
                samples.aperture_frame.push_back(f);
            } else if (annulus_inner <= d && d <= annulus_outer) {
                samples.annulus_reference.push_back(r);
                samples.annulus_frame.push_back(f);
            }
        }
    }
    if (std::ranges::any_of(samples.aperture_reference, [&](float r) { return r >= saturation; })) return std::nullopt;
    if (samples.annulus_reference.empty()) return std::nullopt;
    const float reference_sky = base::median(samples.annulus_reference);
    const float frame_sky = base::median(samples.annulus_frame);
    double reference_flux = 0.0, frame_flux = 0.0;
    for (std::size_t i = 0; i < samples.aperture_reference.size(); ++i) {
        reference_flux += double(samples.aperture_reference[i] - reference_sky);
        frame_flux += double(samples.aperture_frame[i] - frame_sky);
    }
    // The negated form also refuses a NaN flux, and a positive frame flux keeps the division below
    // from dividing by zero.
    if (!(reference_flux > 0.0) || !(frame_flux > 0.0)) return std::nullopt;
    return float(reference_flux / frame_flux);
}

}  // namespace

std::optional<std::vector<float>> star_photometric_gains(const StackImage& reference, const StackImage& frame,
                                                         std::span<const core::Star> stars) {
    // star_flux_ratio uses one sample index for both images, so their layouts must agree.
    if (reference.width() != frame.width() || reference.height() != frame.height() ||
        reference.channels() != frame.channels())
        return std::nullopt;
    std::vector<float> gains;
    StarSamples samples;
    for (std::uint64_t c = 0; c < reference.channels(); ++c) {
        const float saturation = saturation_fraction * channel_level(reference, c);
        std::vector<float> ratios;
        for (const core::Star& star : stars)
            if (const auto ratio = star_flux_ratio(reference, frame, c, star, saturation, samples))
                ratios.push_back(*ratio);
        if (ratios.size() < fewest_stars) return std::nullopt;
        const float gain = base::median(ratios);
        if (!std::isfinite(gain) || !(gain > 0.0f)) return std::nullopt;
        gains.push_back(gain);
    }
    return gains;
}

}  // namespace vantu::stacking
