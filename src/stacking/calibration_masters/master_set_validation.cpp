/*
 * Turns separate masters into a set ready to apply. The refusals that need only the inputs come
 * first, then the bias is subtracted from a dark and a flat that still carry it, and the flat is
 * normalized. Each image moves into the set once its signature has been taken, the bias last
 * because both subtractions read it. A separate pairwise check compares the sensor metadata of the
 * finished set's signatures.
 */
#include "stacking/calibration_masters/master_set_validation.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "calibration/matching_rules.hpp"
#include "calibration/mismatch_descriptions.hpp"
#include "stacking/calibration_masters/calibration_sample_loops.hpp"
#include "stacking/calibration_masters/flat_normalization.hpp"

namespace vantu::stacking {
namespace {

StackError calibration_error(std::string text) { return StackError::calibration(std::move(text)); }

bool same_shape(const StackImage& a, const StackImage& b) {
    return a.width() == b.width() && a.height() == b.height() && a.channels() == b.channels();
}

// Offsets count as well as the pattern, since the same pattern shifted by one column puts another
// colour on each pixel.
bool same_layout(const BayerLayout& a, const BayerLayout& b) {
    return a.pattern == b.pattern && a.x_offset == b.x_offset && a.y_offset == b.y_offset;
}

}  // namespace

calibration::FrameSignature signature_from_image(const StackImage& image, std::optional<double> exposure_seconds,
                                                 std::optional<fits::BayerPattern> pattern) {
    calibration::FrameSignature signature;
    signature.width = static_cast<std::int64_t>(image.width());
    signature.height = static_cast<std::int64_t>(image.height());
    signature.channels = static_cast<std::int64_t>(image.channels());
    signature.exposure_seconds = exposure_seconds;
    if (pattern) signature.bayer_pattern = std::string(fits::bayer_pattern_name(*pattern));
    return signature;
}

std::expected<CalibrationSet, StackError> validate_master_set(std::optional<StackImage> bias,
                                                              std::optional<MasterDarkEntry> dark,
                                                              std::optional<MasterFlatEntry> flat) {
    // Written as a negation so that NaN is refused along with infinity, zero and negative values.
    // A missing exposure passes and only rules out scaling.
    if (dark && dark->exposure_seconds && !(std::isfinite(*dark->exposure_seconds) && *dark->exposure_seconds > 0))
        return std::unexpected(calibration_error("master-dark exposure must be a positive finite number"));
    if (!bias && dark && dark->bias_subtracted)
        return std::unexpected(calibration_error(
            "a bias-subtracted master dark requires a master bias to remove the light frame's bias pedestal"));

    // These point into the arguments, so they are used only before the images are moved below.
    const std::array<const StackImage*, 3> images = {bias ? &*bias : nullptr, dark ? &dark->image : nullptr,
                                                     flat ? &flat->image : nullptr};
    const StackImage* reference = nullptr;
    for (const StackImage* image : images) {
        if (image == nullptr) continue;
        // The first master present becomes the reference; comparing the others with it alone is
        // enough, because equal shapes are transitive.
        if (reference == nullptr)
            reference = image;
        else if (!same_shape(*reference, *image))
            return std::unexpected(
                calibration_error("bias, dark, and flat masters must have matching dimensions and channels"));
    }
    // A master without a known pattern is not refused here.
    if (dark && flat && dark->bayer.pattern && flat->bayer.pattern && !same_layout(dark->bayer, flat->bayer))
        return std::unexpected(calibration_error("master dark and flat have different Bayer layouts"));

    CalibrationSet set;
    set.dark_bayer = BayerLayout{};
    set.flat_bayer = BayerLayout{};
    if (dark) {
        // The shape check above guarantees that both images hold the same number of samples.
        if (bias && !dark->bias_subtracted) subtract_samples(dark->image.samples(), bias->samples());
        // Scaling by exposure suits only the signal that grows with time, so the bias must be
        // gone. With bias 100 and dark signal 20, halving the raw 120 gives 60, where half the
        // exposure really holds 110.
        set.dark_scaling_safe = dark->exposure_seconds.has_value() && (bias || dark->bias_subtracted);
        if (set.dark_scaling_safe) set.dark_exposure_seconds = dark->exposure_seconds;
        // Taken before the image is moved out two lines below, since it reads the image's
        // dimensions.
        set.dark_signature = signature_from_image(dark->image, dark->exposure_seconds, dark->bayer.pattern);
        set.dark_bayer = dark->bayer;
        set.dark_signal = std::move(dark->image);
    }
    if (flat) {
        // The bias has to go before normalization, or it distorts the ratios between pixels: 1100
        // and 600 over a bias of 100 are really 1000 to 500, a ratio of 2 and not 1.83.
        if (bias && !flat->already_calibrated) subtract_samples(flat->image.samples(), bias->samples());
        VANTU_TRY(normalize_flat_master(flat->image));
        set.flat_signature = signature_from_image(flat->image, std::nullopt, flat->bayer.pattern);
        set.flat_bayer = flat->bayer;
        set.flat_response = std::move(flat->image);
    }
    if (bias) {
        set.bias_signature = signature_from_image(*bias, std::nullopt, std::nullopt);
        set.bias = std::move(bias);
    }
    return set;
}

std::expected<void, StackError> check_master_sensor_agreement(const CalibrationSet& set) {
    const std::array<MasterPresence, 3> masters = masters_of(set);
    for (std::size_t first = 0; first < masters.size(); ++first) {
        // Starting past the outer index compares each pair once and no master with itself; the
        // first mismatch ends the search.
        for (std::size_t second = first + 1; second < masters.size(); ++second) {
            const MasterPresence& a = masters[first];
            const MasterPresence& b = masters[second];
            // A pair lacking a signature is skipped, not refused.
            if (!a.present || !b.present || !a.signature || !b.signature) continue;
            if (!calibration::signature_sensor_matches(*a.signature, *b.signature))
                return std::unexpected(calibration_error(
                    std::string("master ") + a.name + " and master " + b.name +
                    " have incompatible sensor or readout metadata: " +
                    calibration::describe_signature_sensor_mismatch(*a.signature, *b.signature, a.name, b.name)));
        }
    }
    return {};
}

}  // namespace vantu::stacking
