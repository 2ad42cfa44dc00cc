#include "stars/measure/measurement_pass.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/buffer.hpp"
#include "base/robust_stats.hpp"
#include "imgproc/atrous_passes.hpp"
#include "imgproc/morphology.hpp"
#include "imgproc/row_bands.hpp"
#include "imgproc/structure_removal.hpp"
#include "platform/huge_pages.hpp"
#include "platform/thread_pool.hpp"
#include "stars/measure/candidate_scan.hpp"
#include "stars/measure/clipped_background.hpp"
#include "stars/measure/aperture_measures.hpp"
#include "stars/measure/square_gaussian.hpp"

namespace vantu::stars {
namespace {

constexpr std::size_t chunk = 4096;
constexpr double noise_floor = 0.001;
constexpr double fwhm_per_hfr = 2.0 * 1.177;
// The half-flux aperture: about three FWHM, which holds all but a few thousandths of a Moffat
// star's flux. A first one from the candidate's HFR, which follows the smoothing, sets the
// fit's window; the second, from the measured FWHM, gives the reported HFR.
constexpr double aperture_per_candidate_hfr = 6.0;
constexpr double aperture_per_fwhm = 3.0;
// The PSF fit's window in half-flux radii, about two and a half FWHM: over the core alone a
// Moffat fit of a Gaussian star, or a Gaussian fit of a Moffat star, still gives its FWHM
// within 3 %, where the wings of a 32 px window bias it by 8 %.
constexpr double fit_window_per_hfr = 5.0;

// A frame-sized plane every sample of which is written before it is read. Freed planes go back
// to the large-block cache, so the next frame of the same size meets pages already mapped.
template <class T>
using Plane = base::Buffer<T>;

// body(i) for every sample index, in chunks of 4096 on the pool.
template <class Body>
void for_each_sample(std::size_t length, Body body) {
    platform::parallel_for((length + chunk - 1) / chunk, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin * chunk; i < std::min(length, end * chunk); ++i) body(i);
    });
}

// The a trous structure of the samples at least `border` from every edge, 0 on the border.
// Noise reduction leaves the border 0; taken with the interior, that step would come out as a
// ring of structure along the interior's edge, whose box covers every star inside it.
void atrous_structure(std::span<const float> frame, std::size_t w, std::size_t h, std::size_t border,
                      std::uint64_t layers, std::span<double> structure) {
    if (border > (w - 1) / 2 || border > (h - 1) / 2) {  // noise reduction left no interior
        for_each_sample(structure.size(), [&](std::size_t i) { structure[i] = 0.0; });
        return;
    }
    const std::size_t iw = w - 2 * border, ih = h - 2 * border;
    Plane<float> interior = base::allocated_buffer<float>(iw * ih);
    imgproc::for_each_row_band(iw, ih, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y)
            std::copy_n(frame.data() + (y + border) * w + border, iw, interior.data() + y * iw);
    });
    Plane<float> current = base::copied_buffer(std::as_const(interior).span());
    Plane<float> temporary = base::allocated_buffer<float>(interior.size());
    for (std::uint64_t k = 0; k < layers; ++k) {
        const std::size_t hole = std::size_t{1} << k;
        imgproc::for_each_row_band(iw, ih, [&](std::size_t begin, std::size_t end) {
            for (std::size_t y = begin; y < end; ++y)
                imgproc::atrous_horizontal_row(hole, iw, current.data() + y * iw, temporary.data() + y * iw);
        });
        imgproc::for_each_row_band(iw, ih, [&](std::size_t begin, std::size_t end) {
            for (std::size_t y = begin; y < end; ++y)
                imgproc::atrous_vertical_row(temporary.data(), iw, ih, hole, y, current.data() + y * iw);
        });
    }
    imgproc::subtract_planes_clamped(interior.data(), current.data(), current.size());
    imgproc::for_each_row_band(w, h, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            double* row = structure.data() + y * w;
            if (y < border || y >= h - border) {
                std::fill_n(row, w, 0.0);
                continue;
            }
            std::fill_n(row, border, 0.0);
            std::copy_n(current.data() + (y - border) * iw, iw, row + border);
            std::fill_n(row + w - border, border, 0.0);
        }
    });
}

// The reduced frame minus its small-scale residual, floored at 0; `frame`, the reduced frame
// as floats, becomes that residual.
void filtered_structure(std::span<const std::uint16_t> reduced, std::span<float> frame, std::size_t w,
                        std::size_t h, std::uint64_t layers, std::span<double> structure) {
    imgproc::remove_structures_filtered_in_place(frame, w, h, layers);
    const std::span<const float> residual = frame;
    for_each_sample(reduced.size(),
                    [&](std::size_t i) { structure[i] = std::max(double(reduced[i]) - double(residual[i]), 0.0); });
}

std::vector<std::uint8_t> star_mask(std::span<const double> structure, std::size_t w, std::size_t h,
                                    double threshold) {
    std::vector<std::uint8_t> mask = platform::zeroed_large_vector<std::uint8_t>(structure.size());
    // Each chunk counts its set samples as it writes them.
    std::vector<std::size_t> set_in_chunk((structure.size() + chunk - 1) / chunk);
    platform::parallel_for(set_in_chunk.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            std::size_t count = 0;
            for (std::size_t i = c * chunk; i < std::min(structure.size(), (c + 1) * chunk); ++i) {
                mask[i] = structure[i] > threshold ? 1 : 0;
                count += mask[i];
            }
            set_in_chunk[c] = count;
        }
    });
    const std::size_t set = std::accumulate(set_in_chunk.begin(), set_in_chunk.end(), std::size_t{0});
    if (set <= mask.size() / 100) return mask;
    // A crowded mask is eroded once so touching stars come apart.
    for (auto& value : mask) value = value ? 255 : 0;
    const auto element = imgproc::structuring_element(imgproc::KernelShape::ellipse, 3);
    std::vector<std::uint8_t> eroded = imgproc::binary_morphology_pass(mask, w, h, element, imgproc::BorderMode::reflect,
                                                                       imgproc::MorphologyOp::erode);
    for (auto& value : eroded) value = value == 255 ? 1 : 0;
    return eroded;
}

// Median of a small list: 0 when empty, the mean of the two middles for an even count.
double list_median(std::vector<double>& values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct PassFrame {
    std::span<const std::uint16_t> samples;   // the noise-reduced frame
    std::span<const std::uint16_t> measured;  // the frame the sizes are measured on
    std::size_t width, height;
    double noise_sigma;
};

// Median of the ring of `margin` pixels around the candidate's box, cut at the frame.
double local_background(std::span<const std::uint16_t> samples, const PassFrame& frame, const StarCandidate& c,
                        std::uint64_t margin) {
    const std::size_t row_begin = c.y0 >= margin ? c.y0 - margin : 0;
    const std::size_t column_begin = c.x0 >= margin ? c.x0 - margin : 0;
    const std::size_t row_end = std::min<std::size_t>(row_begin + c.height + 2 * margin, frame.height);
    const std::size_t column_end = std::min<std::size_t>(column_begin + c.width + 2 * margin, frame.width);
    std::vector<double> ring;
    for (std::size_t y = row_begin; y < row_end; ++y)
        for (std::size_t x = column_begin; x < column_end; ++x) {
            const bool inside = x >= c.x0 && x < c.x0 + c.width && y >= c.y0 && y < c.y0 + c.height;
            if (!inside) ring.push_back(double(samples[y * frame.width + x]));
        }
    return list_median(ring);
}

// The excess over the background summed over the candidate's pixels, its distance-weighted
// sum about the centroid, and the peak among the pixels above the background.
struct ExcessSums {
    double weighted = 0.0, flux = 0.0, peak = 0.0;
    double hfr() const { return flux > 0.0 ? weighted / flux : 0.0; }
};

ExcessSums excess_sums(std::span<const std::uint16_t> samples, std::size_t width, const StarCandidate& c,
                       double background, std::vector<double>* inner) {
    ExcessSums sums;
    for (const auto& [x, y] : c.pixels) {
        const double v = double(samples[y * width + x]);
        const double excess = std::max(v - background, 0.0);
        if (inner != nullptr) inner->push_back(v);
        if (excess > 0.0) {
            const double dx = double(x) - c.cx, dy = double(y) - c.cy;
            sums.weighted += std::sqrt(dx * dx + dy * dy) * excess;
            sums.flux += excess;
            sums.peak = std::max(sums.peak, v);
        }
    }
    return sums;
}

// The star the candidate makes, or nothing when one of the tests drops it.
std::optional<DetectedStar> measure_candidate(const PassFrame& frame, const StarCandidate& c,
                                              const MeasuredStarDetectorOptions& options) {
    const double background = local_background(frame.samples, frame, c, options.background_margin);
    std::vector<double> inner;
    inner.reserve(c.pixels.size());
    const ExcessSums detected = excess_sums(frame.samples, frame.width, c, background, &inner);
    const double peak = detected.peak, flux = detected.flux, hfr = detected.hfr();
    const double inner_median = list_median(inner);
    const bool saturated = peak >= options.saturation_level;
    const double snr = (peak - background) / std::max(frame.noise_sigma, noise_floor);
    const double box_side = double(std::max(c.width, c.height));
    const double half_width = double(c.width) / 2.0, half_height = double(c.height) / 2.0;

    if (saturated && !options.keep_saturated) return std::nullopt;
    if (c.x0 == 0 || c.y0 == 0 || c.x0 + c.width >= frame.width || c.y0 + c.height >= frame.height) return std::nullopt;
    if (double(c.pixels.size()) / (box_side * box_side) < options.min_fill) return std::nullopt;
    if (snr <= options.sensitivity) return std::nullopt;
    if (std::fabs(c.cx - (double(c.x0) + half_width)) > options.max_centroid_offset * half_width) return std::nullopt;
    if (std::fabs(c.cy - (double(c.y0) + half_height)) > options.max_centroid_offset * half_height)
        return std::nullopt;
    if (inner_median - background >= options.flatness_limit * peak) return std::nullopt;
    if (hfr <= options.min_hfr) return std::nullopt;

    // Found and validated; its sizes come from the unsmoothed samples, and the candidate's
    // pixels, which follow the smoothing, only set the aperture.
    const double measured_background = local_background(frame.measured, frame, c, options.background_margin);
    const ExcessSums measured = excess_sums(frame.measured, frame.width, c, measured_background, nullptr);
    DetectedStar star;
    const double candidate_hfr = half_flux_radius(frame.measured, frame.width, frame.height, c.cx, c.cy,
                                                  aperture_per_candidate_hfr * measured.hfr());
    const double first_aperture = aperture_per_fwhm * fwhm_per_hfr * candidate_hfr;
    const Centre centre = weighted_centre(frame.measured, frame.width, frame.height, c.cx, c.cy, first_aperture);
    const double first_hfr =
        half_flux_radius(frame.measured, frame.width, frame.height, centre.x, centre.y, first_aperture);
    // The window, not the candidate's box, bounds the fit: the box follows the smoothing.
    const double window = fit_window_per_hfr * first_hfr;
    star.fit = fit_psf_levenberg_marquardt(PsfFitSettings{window, options.psf_type}, frame.measured, frame.width,
                                           frame.height, centre.x, centre.y, window, window, measured_background,
                                           measured.peak);
    const double first_fwhm = star.fit ? star.fit->fwhm : fwhm_per_hfr * first_hfr;
    star.hfr = half_flux_radius(frame.measured, frame.width, frame.height, centre.x, centre.y,
                                aperture_per_fwhm * first_fwhm);
    star.fwhm = star.fit ? star.fit->fwhm : fwhm_per_hfr * star.hfr;
    star.x = centre.x;
    star.y = centre.y;
    star.brightness = peak;
    star.background = background;
    star.snr = snr;
    star.flux = flux;
    star.pixel_count = c.pixels.size();
    star.saturated = saturated;
    return star;
}

// Means over the unsaturated stars when there are at least three of them, else over all.
void set_averages(MeasurementPassResult& result) {
    const auto unsaturated = std::count_if(result.stars.begin(), result.stars.end(),
                                           [](const DetectedStar& star) { return !star.saturated; });
    const bool only_unsaturated = unsaturated >= 3;
    double hfr = 0.0, fwhm = 0.0;
    std::size_t count = 0;
    for (const DetectedStar& star : result.stars) {
        if (only_unsaturated && star.saturated) continue;
        hfr += star.hfr;
        fwhm += star.fwhm;
        ++count;
    }
    result.average_hfr = count > 0 ? hfr / double(count) : 0.0;
    result.average_fwhm = count > 0 ? fwhm / double(count) : 0.0;
}

}  // namespace

MeasurementPassResult run_star_measurement_pass(std::span<const std::uint16_t> frame,
                                                std::span<const std::uint16_t> measured, std::size_t w, std::size_t h,
                                                const MeasuredStarDetectorOptions& options) {
    if (frame.size() != w * h || measured.size() != w * h || w == 0 || h == 0)
        throw std::logic_error("the measurement pass needs a non-empty frame of width * height samples");
    // The two double planes come first and one of them also serves the noise reduction's
    // samples: a request the block cache cannot fit releases every block it keeps, and in this
    // order each call of the same size finds all its planes there.
    Plane<double> unsmoothed = base::allocated_buffer<double>(frame.size());
    Plane<double> structure = base::allocated_buffer<double>(frame.size());
    const Plane<std::uint16_t> reduced = reduce_noise(frame, w, h, options.noise_reduction_radius, unsmoothed.span());
    Plane<float> as_float = base::allocated_buffer<float>(reduced.size());
    for_each_sample(reduced.size(), [&](std::size_t i) { as_float[i] = float(reduced[i]); });

    const std::uint64_t layers = options.structure_layers;
    if (options.structure_removal == StructureRemoval::atrous)
        atrous_structure(as_float.span(), w, h, options.noise_reduction_radius, layers, unsmoothed.span());
    else
        filtered_structure(reduced.span(), as_float.span(), w, h, layers, unsmoothed.span());
    as_float = {};
    smooth_interior(unsmoothed.span(), structure.span(), w, h, layers);

    ClippedStatistics statistics;
    if (options.structure_removal == StructureRemoval::atrous) {
        // The unsmoothed plane is done with; it takes the samples instead.
        Plane<double> samples = std::move(unsmoothed);
        for_each_sample(reduced.size(), [&](std::size_t i) { samples[i] = reduced[i]; });
        statistics = clipped_background_sigma(samples.span(), options.background_kappa);
    } else {
        unsmoothed = {};
        statistics = clipped_background_sigma(structure.span(), options.background_kappa);
    }

    const double threshold = base::median(std::span<const double>(structure.span())) +
                             options.background_kappa * statistics.sigma;
    std::vector<std::uint8_t> mask = star_mask(structure.span(), w, h, threshold);
    structure = {};
    const std::vector<StarCandidate> candidates =
        scan_candidates(mask, w, h, options.min_star_box, options.max_star_box);

    // Candidates are measured and fitted independently; keeping scan order keeps the result
    // the same on any number of workers.
    const PassFrame pass_frame{reduced.span(), measured, w, h, statistics.sigma};
    const auto stars = platform::parallel_map<std::optional<DetectedStar>>(
        candidates.size(), 1, [&](std::size_t i) { return measure_candidate(pass_frame, candidates[i], options); });

    MeasurementPassResult result;
    for (const auto& star : stars)
        if (star) result.stars.push_back(*star);
    set_averages(result);
    result.noise_sigma = statistics.sigma;
    result.background_mean = statistics.mean;
    return result;
}

}  // namespace vantu::stars
