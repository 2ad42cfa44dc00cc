#include "stars/measure/measurement_pass.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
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
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stars/measure/aperture_measures.hpp"
#include "stars/measure/background_map.hpp"
#include "stars/measure/candidate_scan.hpp"
#include "stars/measure/nearest_neighbours.hpp"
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
// A neighbour's light reaches about two of its FWHM towards a star (all but about 1 % of a
// Moffat star's flux), so a star's apertures and fit window end that far short of its nearest
// neighbour. The neighbours are the structure's bright local maxima: stars the mask runs
// together, or that fail a test, still shed light.
constexpr double neighbour_reach_per_fwhm = 2.0;
// Neighbours are the structure's maxima that stand kappa halves of the frame's sigma over its
// sky: far above its own noise, which the smoothing leaves well under half the frame's.
constexpr double neighbour_sigma_share = 0.5;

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

// The a trous structure: the frame less its smooth layers, floored at 0.
void atrous_structure(std::span<const float> frame, std::size_t w, std::size_t h, std::uint64_t layers,
                      std::span<double> structure) {
    Plane<float> current = base::copied_buffer(frame);
    Plane<float> temporary = base::allocated_buffer<float>(frame.size());
    for (std::uint64_t k = 0; k < layers; ++k) {
        const std::size_t hole = std::size_t{1} << k;
        imgproc::for_each_row_band(w, h, [&](std::size_t begin, std::size_t end) {
            for (std::size_t y = begin; y < end; ++y)
                imgproc::atrous_horizontal_row(hole, w, current.data() + y * w, temporary.data() + y * w);
        });
        imgproc::for_each_row_band(w, h, [&](std::size_t begin, std::size_t end) {
            for (std::size_t y = begin; y < end; ++y)
                imgproc::atrous_vertical_row(temporary.data(), w, h, hole, y, current.data() + y * w);
        });
    }
    imgproc::subtract_planes_clamped(frame.data(), current.data(), current.size());
    for_each_sample(structure.size(), [&](std::size_t i) { structure[i] = current[i]; });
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

// Splits the regions over the threshold where they join separate stars. Each region is cut at
// levels rising by a factor sqrt 2 from the threshold; where a cut leaves two or more parts of
// at least `least_part` pixels, each part keeps its own footprint and the region's pixels
// below that cut are dropped, so that the wings of neighbours do not run them together.
// Regions touch no pixel of one another, so they are split side by side on the pool.
class RegionSplitter {
public:
    // `framed` holds a frame w pixels wide with one pixel of -inf on every side, (x, y) at
    // (y + 1) * (w + 2) + x + 1: no search steps out of it, and none needs to ask where it is.
    RegionSplitter(std::span<const float> framed, std::size_t w)
        : excess_(framed),
          stride_(w + 2),
          steps_{-std::ptrdiff_t(stride_) - 1, -std::ptrdiff_t(stride_), -std::ptrdiff_t(stride_) + 1, -1, 1,
                 std::ptrdiff_t(stride_) - 1, std::ptrdiff_t(stride_), std::ptrdiff_t(stride_) + 1},
          token_(base::filled_buffer<std::uint32_t>(framed.size(), 0)) {}

    // Sets in `mask`, w pixels wide, the split footprints of the regions over `cut`.
    void split_regions(double cut, std::span<std::uint8_t> mask) {
        const std::size_t w = stride_ - 2;
        std::vector<std::vector<std::size_t>> regions = regions_over(cut);
        platform::parallel_for(regions.size(), 16, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                std::uint32_t next = labelled;
                for (const std::size_t i : split(std::move(regions[r]), cut, next))
                    mask[(i / stride_ - 1) * w + i % stride_ - 1] = 1;
            }
        });
    }

private:
    static constexpr double level_step = std::numbers::sqrt2;
    static constexpr std::size_t least_part = 4;
    static constexpr std::uint32_t labelled = 1;  // the token of every region's pixel before its split

    // Each region over `cut`, searched from its first pixel in raster order.
    std::vector<std::vector<std::size_t>> regions_over(double cut) {
        std::vector<std::vector<std::size_t>> regions;
        for (std::size_t i = 0; i < excess_.size(); ++i)
            if (double(excess_[i]) > cut && token_[i] == 0) {
                std::uint32_t next = labelled - 1;
                regions.push_back(component(i, cut, 0, labelled, next));
            }
        return regions;
    }

    // The pixels over `cut` 8-connected to `start` through pixels over `cut` whose token lies
    // in [floor, ceiling); each is given a new token at or above the ceiling, drawn from
    // `next`, the region's own count. Only pixels over the region's cut are ever given a
    // token, so the search reads no pixel of another region.
    std::vector<std::size_t> component(std::size_t start, double cut, std::uint32_t floor, std::uint32_t ceiling,
                                       std::uint32_t& next) {
        const std::uint32_t mark = ++next;
        std::vector<std::size_t> pixels{start};
        token_[start] = mark;
        for (std::size_t k = 0; k < pixels.size(); ++k)
            for (const std::ptrdiff_t step : steps_) {
                const std::size_t n = std::size_t(std::ptrdiff_t(pixels[k]) + step);
                if (double(excess_[n]) > cut && token_[n] >= floor && token_[n] < ceiling) {
                    token_[n] = mark;
                    pixels.push_back(n);
                }
            }
        return pixels;
    }

    std::vector<std::size_t> split(std::vector<std::size_t> region, double cut, std::uint32_t& next) {
        // Too few pixels for two parts at any level.
        if (region.size() < 2 * least_part) return region;
        const std::uint32_t floor = ++next;
        for (const std::size_t i : region) token_[i] = floor;
        // Highest first: each level searches only the shrinking head over it.
        std::vector<std::size_t> order(region);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return excess_[a] > excess_[b]; });
        std::size_t over = order.size();
        for (double level = cut * level_step;; level *= level_step) {
            while (over > 0 && double(excess_[order[over - 1]]) <= level) --over;
            if (over < 2 * least_part) break;
            const std::uint32_t ceiling = next + 1;
            std::vector<std::vector<std::size_t>> parts;
            for (std::size_t k = 0; k < over; ++k) {
                const std::size_t i = order[k];
                if (token_[i] >= ceiling) continue;
                std::vector<std::size_t> part = component(i, level, floor, ceiling, next);
                if (part.size() >= least_part) parts.push_back(std::move(part));
            }
            if (parts.size() < 2) continue;
            std::vector<std::size_t> kept;
            for (auto& part : parts) {
                const std::vector<std::size_t> footprint = split(std::move(part), level, next);
                kept.insert(kept.end(), footprint.begin(), footprint.end());
            }
            return kept;
        }
        return region;
    }

    std::span<const float> excess_;
    std::size_t stride_;
    std::ptrdiff_t steps_[8];  // to the 8 neighbours, row by row, as a raster scan meets them
    base::Buffer<std::uint32_t> token_;  // the latest search of its region that took each pixel, 0 for none
};

// Set where the structure stands more than `above` over its own sky, which follows any
// gradient the structure removal leaves, less the wings between neighbours.
std::vector<std::uint8_t> star_mask(std::span<const double> structure, std::size_t w, std::size_t h,
                                    const BackgroundMap& sky, double above) {
    const std::size_t stride = w + 2;
    Plane<float> framed = base::allocated_buffer<float>(stride * (h + 2));
    constexpr float outside = -std::numeric_limits<float>::infinity();
    std::fill_n(framed.data(), stride, outside);
    std::fill_n(framed.data() + (h + 1) * stride, stride, outside);
    platform::parallel_for(h, 1, [&](std::size_t begin, std::size_t end) {
        std::vector<double> level(w);
        for (std::size_t y = begin; y < end; ++y) {
            sky.level_row(y, level);
            float* const row = framed.data() + (y + 1) * stride;
            row[0] = row[w + 1] = outside;
            for (std::size_t x = 0; x < w; ++x) row[x + 1] = float(structure[y * w + x] - level[x]);
        }
    });
    std::vector<std::uint8_t> mask = platform::zeroed_large_vector<std::uint8_t>(structure.size());
    RegionSplitter splitter(framed.span(), w);
    splitter.split_regions(above, mask);
    const std::size_t set = std::accumulate(mask.begin(), mask.end(), std::size_t{0});
    if (set <= mask.size() / 100) return mask;
    // A crowded mask is eroded once so touching stars come apart.
    for (auto& value : mask) value = value ? 255 : 0;
    const auto element = imgproc::structuring_element(imgproc::KernelShape::ellipse, 3);
    std::vector<std::uint8_t> eroded = imgproc::binary_morphology_pass(mask, w, h, element, imgproc::BorderMode::reflect,
                                                                       imgproc::MorphologyOp::erode);
    for (auto& value : eroded) value = value == 255 ? 1 : 0;
    return eroded;
}

// The places, in input pixels, of the structure's local maxima over its sky by more than
// `above`: above the left and upper neighbours, at least the right and lower ones.
std::vector<Centre> structure_peaks(std::span<const double> structure, std::size_t w, std::size_t h,
                                    const BackgroundMap& sky, double above, std::uint64_t binning) {
    const double b = double(binning);
    std::vector<std::vector<Centre>> rows = platform::parallel_map<std::vector<Centre>>(
        h >= 3 ? h - 2 : 0, 8, [&](std::size_t row) {
            const std::size_t y = row + 1;
            std::vector<Centre> found;
            std::vector<double> level(w);
            sky.level_row(y, level);
            for (std::size_t x = 1; x + 1 < w; ++x) {
                const double* at = structure.data() + y * w + x;
                const double v = *at;
                if (!(v > level[x] + above)) continue;
                if (v > at[-1] && v > at[-std::ptrdiff_t(w)] && v > at[-std::ptrdiff_t(w) - 1] &&
                    v > at[-std::ptrdiff_t(w) + 1] && v >= at[1] && v >= at[w] && v >= at[w - 1] && v >= at[w + 1])
                    found.push_back({double(x) * b + (b - 1.0) / 2.0, double(y) * b + (b - 1.0) / 2.0});
            }
            return found;
        });
    std::vector<Centre> peaks;
    for (const auto& row : rows) peaks.insert(peaks.end(), row.begin(), row.end());
    return peaks;
}

// Median of a small list: 0 when empty, the mean of the two middles for an even count.
double list_median(std::vector<double>& values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct PassFrame {
    std::span<const std::uint16_t> samples;  // the noise-reduced detection frame
    std::size_t width, height;
    InputFrame input;
    const BackgroundMap& input_sky;
};

struct Box {
    std::size_t x0, y0, width, height;
};

// Median of the ring of `margin` pixels around the box, cut at the frame.
double ring_median(std::span<const std::uint16_t> samples, std::size_t width, std::size_t height, const Box& box,
                   std::uint64_t margin) {
    const std::size_t row_begin = box.y0 >= margin ? box.y0 - margin : 0;
    const std::size_t column_begin = box.x0 >= margin ? box.x0 - margin : 0;
    const std::size_t row_end = std::min<std::size_t>(row_begin + box.height + 2 * margin, height);
    const std::size_t column_end = std::min<std::size_t>(column_begin + box.width + 2 * margin, width);
    std::vector<double> ring;
    for (std::size_t y = row_begin; y < row_end; ++y)
        for (std::size_t x = column_begin; x < column_end; ++x) {
            const bool inside = x >= box.x0 && x < box.x0 + box.width && y >= box.y0 && y < box.y0 + box.height;
            if (!inside) ring.push_back(double(samples[y * width + x]));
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
                       double background, std::vector<double>& inner) {
    ExcessSums sums;
    for (const auto& [x, y] : c.pixels) {
        const double v = double(samples[y * width + x]);
        const double excess = std::max(v - background, 0.0);
        inner.push_back(v);
        if (excess > 0.0) {
            const double dx = double(x) - c.cx, dy = double(y) - c.cy;
            sums.weighted += std::sqrt(dx * dx + dy * dy) * excess;
            sums.flux += excess;
            sums.peak = std::max(sums.peak, v);
        }
    }
    return sums;
}

// What the input holds under a candidate: its place, its peak sample over the candidate's
// pixels (each a block of binning x binning input pixels), the ring's median about its box.
struct CandidateLight {
    Centre centre;
    double peak = 0.0, background = 0.0, snr = 0.0;
};

CandidateLight candidate_light(const PassFrame& frame, const StarCandidate& c, std::uint64_t margin) {
    const InputFrame& input = frame.input;
    const std::size_t b = input.binning;
    CandidateLight light;
    light.centre = {c.cx * double(b) + (double(b) - 1.0) / 2.0, c.cy * double(b) + (double(b) - 1.0) / 2.0};
    light.background = ring_median(input.samples, input.width, input.height,
                                   Box{c.x0 * b, c.y0 * b, c.width * b, c.height * b}, margin * b);
    for (const auto& [x, y] : c.pixels)
        for (std::size_t dy = 0; dy < b; ++dy) {
            const std::uint16_t* row = input.samples.data() + (y * b + dy) * input.width + x * b;
            light.peak = std::max(light.peak, double(*std::max_element(row, row + b)));
        }
    light.snr = (light.peak - light.background) / std::max(frame.input_sky.noise_sigma(), noise_floor);
    return light;
}

// The smallest box holding a candidate's pixels.
struct PixelExtent {
    std::uint64_t x0, y0, width, height;
};

PixelExtent pixel_extent(const StarCandidate& c) {
    std::uint64_t left = c.pixels.front().first, right = left, top = c.pixels.front().second, bottom = top;
    for (const auto& [x, y] : c.pixels) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

// The star the candidate makes, or nothing when one of the tests drops it. `nearest` is the
// distance from its centre to the nearest neighbour, input pixels.
std::optional<DetectedStar> measure_candidate(const PassFrame& frame, const StarCandidate& c,
                                              const CandidateLight& light, double nearest,
                                              const MeasuredStarDetectorOptions& options) {
    const double background =
        ring_median(frame.samples, frame.width, frame.height, Box{c.x0, c.y0, c.width, c.height},
                    options.background_margin);
    std::vector<double> inner;
    inner.reserve(c.pixels.size());
    const ExcessSums detected = excess_sums(frame.samples, frame.width, c, background, inner);
    const double inner_median = list_median(inner);
    // The input's peak: the smoothed one of a clipped core lies below the clip.
    const bool saturated = light.peak >= options.saturation_level;
    // Fill and centring are judged on the span the pixels cover: the scan's box is usually a
    // column wider, and its centre half a pixel off, which fails round symmetric stars.
    const PixelExtent extent = pixel_extent(c);
    const double box_side = double(std::max(extent.width, extent.height));
    const double half_width = double(extent.width) / 2.0, half_height = double(extent.height) / 2.0;
    const double middle_x = double(extent.x0) + (double(extent.width) - 1.0) / 2.0;
    const double middle_y = double(extent.y0) + (double(extent.height) - 1.0) / 2.0;

    if (saturated && !options.keep_saturated) return std::nullopt;
    if (c.x0 == 0 || c.y0 == 0 || c.x0 + c.width >= frame.width || c.y0 + c.height >= frame.height) return std::nullopt;
    if (double(c.pixels.size()) / (box_side * box_side) < options.min_fill) return std::nullopt;
    if (light.snr <= options.sensitivity) return std::nullopt;
    if (std::fabs(c.cx - middle_x) > options.max_centroid_offset * half_width) return std::nullopt;
    if (std::fabs(c.cy - middle_y) > options.max_centroid_offset * half_height)
        return std::nullopt;
    if (inner_median - background >= options.flatness_limit * detected.peak) return std::nullopt;
    if (detected.hfr() <= options.min_hfr) return std::nullopt;

    // Found and validated; its sizes come from the input's samples, and the candidate, which
    // follows the smoothing and the binning, only sets the first aperture. Every aperture
    // ends short of the nearest neighbour's light, but never inside one FWHM.
    const std::span<const std::uint16_t> input = frame.input.samples;
    const std::size_t w = frame.input.width, h = frame.input.height;
    const SkyFrame sky_frame{input, w, h, frame.input_sky};
    auto room = [nearest](double fwhm) { return nearest - neighbour_reach_per_fwhm * fwhm; };
    auto aperture = [&](double wanted, double fwhm) { return std::max(std::min(wanted, room(fwhm)), fwhm); };
    const double detected_hfr = detected.hfr() * double(frame.input.binning);
    const double candidate_hfr =
        half_flux_radius(sky_frame, light.centre.x, light.centre.y,
                         aperture(aperture_per_candidate_hfr * detected_hfr, fwhm_per_hfr * detected_hfr));
    const double first_aperture =
        aperture(aperture_per_fwhm * fwhm_per_hfr * candidate_hfr, fwhm_per_hfr * candidate_hfr);
    const Centre centre = weighted_centre(sky_frame, light.centre.x, light.centre.y, first_aperture);
    const double first_hfr = half_flux_radius(sky_frame, centre.x, centre.y, first_aperture);
    // The window, not the candidate's box, bounds the fit: the box follows the smoothing. Its
    // corners keep the neighbours' distance too.
    const double estimate = fwhm_per_hfr * first_hfr;
    const double window =
        std::max(std::min(fit_window_per_hfr * first_hfr, std::numbers::sqrt2 * room(estimate)), 2.0 * estimate);
    DetectedStar star;
    star.fit = fit_psf_levenberg_marquardt(PsfFitSettings{window, options.psf_type}, input, w, h, centre.x, centre.y,
                                           window, window, light.background, light.peak);
    const double first_fwhm = star.fit ? star.fit->fwhm : estimate;
    star.hfr = half_flux_radius(sky_frame, centre.x, centre.y, aperture(aperture_per_fwhm * first_fwhm, first_fwhm));
    star.fwhm = star.fit ? star.fit->fwhm : fwhm_per_hfr * star.hfr;
    star.isolated = room(star.fwhm) >= aperture_per_fwhm * star.fwhm;
    star.x = centre.x;
    star.y = centre.y;
    star.brightness = light.peak;
    star.background = light.background;
    star.snr = light.snr;
    star.flux = detected.flux;
    star.pixel_count = c.pixels.size();
    star.saturated = saturated;
    return star;
}

// Means over the isolated unsaturated stars when there are at least three of them, else over
// the unsaturated ones when there are three, else over all.
void set_averages(MeasurementPassResult& result) {
    auto clean = [](const DetectedStar& star) { return !star.saturated && star.isolated; };
    auto unsaturated = [](const DetectedStar& star) { return !star.saturated; };
    auto enough = [&](auto keep) { return std::count_if(result.stars.begin(), result.stars.end(), keep) >= 3; };
    const bool only_clean = enough(clean), only_unsaturated = enough(unsaturated);
    double hfr = 0.0, fwhm = 0.0;
    std::size_t count = 0;
    for (const DetectedStar& star : result.stars) {
        if (only_clean ? !clean(star) : only_unsaturated && !unsaturated(star)) continue;
        hfr += star.hfr;
        fwhm += star.fwhm;
        ++count;
    }
    result.average_hfr = count > 0 ? hfr / double(count) : 0.0;
    result.average_fwhm = count > 0 ? fwhm / double(count) : 0.0;
}

}  // namespace

std::optional<MeasurementPassResult> run_star_measurement_pass(std::span<const std::uint16_t> frame, std::size_t w,
                                                               std::size_t h, const InputFrame& input,
                                                               const MeasuredStarDetectorOptions& options,
                                                               base::CancelPoll& cancel) {
    if (frame.size() != w * h || w == 0 || h == 0 || input.binning == 0 ||
        input.samples.size() != input.width * input.height || w * input.binning > input.width ||
        h * input.binning > input.height)
        throw std::logic_error("the measurement pass needs a non-empty frame of width * height samples");
    // The two double planes come first and one of them also serves the noise reduction's
    // samples: a request the block cache cannot fit releases every block it keeps, and in this
    // order each call of the same size finds all its planes there.
    Plane<double> unsmoothed = base::allocated_buffer<double>(frame.size());
    Plane<double> structure = base::allocated_buffer<double>(frame.size());
    const Plane<std::uint16_t> reduced = reduce_noise(frame, w, h, options.noise_reduction_radius, unsmoothed.span());
    if (cancel.should_stop()) return std::nullopt;
    Plane<float> as_float = base::allocated_buffer<float>(reduced.size());
    for_each_sample(reduced.size(), [&](std::size_t i) { as_float[i] = float(reduced[i]); });

    const std::uint64_t layers = options.structure_layers;
    if (options.structure_removal == StructureRemoval::atrous)
        atrous_structure(as_float.span(), w, h, layers, unsmoothed.span());
    else
        filtered_structure(reduced.span(), as_float.span(), w, h, layers, unsmoothed.span());
    as_float = {};
    if (cancel.should_stop()) return std::nullopt;
    smooth_structure(unsmoothed.span(), structure.span(), w, h, layers);
    unsmoothed = {};
    if (cancel.should_stop()) return std::nullopt;

    // The mask stands kappa of the structure's own sigmas over its sky; where faint unresolved
    // stars make that dispersion more than the smoothing leaves of the frame's noise, at most
    // the neighbours' cut. The noise and sky reported, and the SNR, are the input's.
    const BackgroundMap input_sky(input.samples, input.width, input.height);
    const BackgroundMap structure_sky(std::span<const double>(structure.span()), w, h);
    const double neighbour_cut =
        options.background_kappa * neighbour_sigma_share * input_sky.noise_sigma() / double(input.binning);
    const double threshold = std::min(options.background_kappa * structure_sky.noise_sigma(), neighbour_cut);
    std::vector<std::uint8_t> mask = star_mask(structure.span(), w, h, structure_sky, threshold);
    const std::vector<Centre> peaks =
        structure_peaks(structure.span(), w, h, structure_sky, neighbour_cut, input.binning);
    structure = {};
    if (cancel.should_stop()) return std::nullopt;
    const std::vector<StarCandidate> candidates =
        scan_candidates(mask, w, h, options.min_star_box, options.max_star_box);

    // Candidates are measured and fitted independently; keeping scan order keeps the result
    // the same on any number of workers.
    const PassFrame pass_frame{reduced.span(), w, h, input, input_sky};
    const auto lights = platform::parallel_map<CandidateLight>(candidates.size(), 16, [&](std::size_t i) {
        return candidate_light(pass_frame, candidates[i], options.background_margin);
    });
    // A candidate's own maximum lies within a pixel of its centroid, or two on a binned frame.
    std::vector<Centre> centres;
    centres.reserve(lights.size());
    for (const CandidateLight& light : lights) centres.push_back(light.centre);
    const std::vector<double> own_radii(centres.size(), 1.5 * double(input.binning));
    const std::vector<double> nearest = nearest_other_distances(centres, own_radii, peaks);
    if (cancel.should_stop()) return std::nullopt;
    const auto stars = platform::parallel_map<std::optional<DetectedStar>>(candidates.size(), 1, [&](std::size_t i) {
        return measure_candidate(pass_frame, candidates[i], lights[i], nearest[i], options);
    });

    MeasurementPassResult result;
    for (const auto& star : stars)
        if (star) result.stars.push_back(*star);
    set_averages(result);
    result.noise_sigma = input_sky.noise_sigma();
    result.background_mean = input_sky.mean_level();
    return result;
}

}  // namespace vantu::stars
