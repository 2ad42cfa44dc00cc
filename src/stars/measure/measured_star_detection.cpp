/*
 * Runs the detector's stages in order on one frame. A filtered copy, binned if the options ask for
 * it and the frame is large enough, serves for finding stars, while the untouched frame goes along
 * for measuring them. Both branches end in the same conversion to the caller's result.
 */
#include "stars/measure/measured_star_detection.hpp"

#include <vector>

#include "base/buffer.hpp"
#include "stars/measure/detection_binning.hpp"
#include "stars/measure/hot_pixel_filter.hpp"
#include "stars/measure/measurement_pass.hpp"

namespace vantu::stars {
namespace {

// Samples are whole numbers, so a difference of 65 is kept and one of 66 is replaced.
constexpr double hot_pixel_threshold = 65.535;  // 0.001 of the full 16-bit range
constexpr std::size_t min_binned_side = 16;

// The pass measures in input pixels; only its areas are binned ones.
void scale_back(MeasurementPassResult& result, std::uint64_t factor) {
    for (DetectedStar& star : result.stars) {
        // A binned pixel covers factor x factor input pixels: at factor 2, a count of 10 becomes
        // 40.
        star.pixel_count *= factor * factor;
        star.flux *= double(factor) * double(factor);
    }
}

}  // namespace

std::optional<StarDetectionResult> run_measured_star_detection(std::span<const std::uint16_t> frame,
                                                               std::size_t width, std::size_t height,
                                                               const MeasuredStarDetectorOptions& options,
                                                               base::CancelPoll& cancel) {
    // The filter writes only the samples it replaces, so the others must already be in place.
    base::Buffer<std::uint16_t> filtered = base::copied_buffer(frame);
    if (width >= 3 && height >= 3)
        median3x3_hot_pixel_filter(frame, filtered.span(), width, height, hot_pixel_threshold);

    // Stars are found on the filtered frame and measured on the caller's samples.
    const std::uint64_t b = options.detection_binning;
    // Testing b first keeps a binning of 0 out of the divisions. These round down: at b = 2 a side
    // of 32 gives 16 and is binned, 31 gives 15 and is not.
    if (b >= 2 && width / b >= min_binned_side && height / b >= min_binned_side) {
        const std::vector<std::uint16_t> binned = bin_frame_for_detection(filtered.span(), width, height, b);
        std::optional<MeasurementPassResult> pass = run_star_measurement_pass(
            binned, width / b, height / b, InputFrame{frame, width, height, b}, options, cancel);
        if (!pass) return std::nullopt;
        scale_back(*pass, b);
        return star_detection_result(*pass, width, height);
    }
    const std::optional<MeasurementPassResult> pass = run_star_measurement_pass(
        filtered.span(), width, height, InputFrame{frame, width, height, 1}, options, cancel);
    if (!pass) return std::nullopt;
    return star_detection_result(*pass, width, height);
}

}  // namespace vantu::stars
