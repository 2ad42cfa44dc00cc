/*
 * Decides whether the active masters fit a light, then applies them to its pixels. One entry point
 * reads the frame's metadata and compares signatures, exposure and temperature; the other compares
 * shapes and Bayer layouts, works out the dark's scale and runs the sample loop. Both return the
 * first failure as a calibration error with text for the user. The pixels are written only after
 * every check in the applying step has passed, so a refused image is unchanged.
 */
#include "stacking/calibration_masters/light_calibration.hpp"

#include <array>
#include <cmath>
#include <string>

#include "calibration/match_tolerances.hpp"
#include "calibration/matching_rules.hpp"
#include "calibration/mismatch_descriptions.hpp"
#include "stacking/calibration_masters/calibration_sample_loops.hpp"
#include "stacking/calibration_masters/field_mismatch.hpp"
#include "stacking/frames/frame_metadata.hpp"

namespace vantu::stacking {
namespace {

StackError calibration_error(std::string text) { return StackError::calibration(std::move(text)); }

// False for an absent value as well as for zero, negative, infinite or NaN ones.
bool positive_finite(std::optional<double> value) { return value && std::isfinite(*value) && *value > 0; }

// Joins the steps already done, for example "bias subtraction, flat normalization"; an empty
// result means none was declared.
std::string declared_calibration(const FrameCalibrationState& state) {
    std::string list;
    const auto add = [&list](bool present, const char* name) {
        if (!present) return;
        if (!list.empty()) list += ", ";
        list += name;
    };
    add(state.bias_subtracted, "bias subtraction");
    add(state.dark_subtracted, "dark subtraction");
    add(state.flat_normalized, "flat normalization");
    return list;
}

std::expected<void, StackError> check_dark(const CalibrationSet& set, const calibration::FrameSignature& light) {
    // Needs a dark signature; check_masters_for_light refuses a present master without one before
    // it gets here.
    const calibration::FrameSignature& dark = *set.dark_signature;
    const calibration::MatchTolerances tolerances;
    // Temperature is compared only when both sides recorded a finite value, so a missing reading
    // does not refuse the light. A difference equal to the tolerance still passes. This runs ahead
    // of the scaling shortcut because scaling by exposure does not make up for a different
    // temperature.
    if (light.camera_temp_c && dark.camera_temp_c && std::isfinite(*light.camera_temp_c) &&
        std::isfinite(*dark.camera_temp_c) &&
        std::fabs(*light.camera_temp_c - *dark.camera_temp_c) > tolerances.dark_temperature_c)
        return std::unexpected(calibration_error(
            "master dark temperature does not match the light frame: " +
            format_field_mismatch("temperature", light.camera_temp_c, dark.camera_temp_c, "C")));
    // A scalable dark is adjusted to the light's exposure by dark_scale, so the exposures need not
    // agree.
    if (set.dark_scaling_safe) return {};
    // Without scaling the dark is subtracted as it is, so unlike temperature an unknown exposure
    // is refused here.
    if (!positive_finite(light.exposure_seconds) || !positive_finite(dark.exposure_seconds))
        return std::unexpected(calibration_error("unscaled master dark requires known positive light and master exposures"));
    if (!calibration::exposure_matches(light.exposure_seconds, dark.exposure_seconds, tolerances.exposure_seconds,
                                       tolerances.exposure_fraction))
        return std::unexpected(calibration_error(
            "unscaled master dark exposure does not match the light frame: " +
            format_field_mismatch("exposure", light.exposure_seconds, dark.exposure_seconds, "s")));
    return {};
}

std::string shape_text(const StackImage& image) {
    return std::to_string(image.width()) + "x" + std::to_string(image.height()) + "x" + std::to_string(image.channels());
}

bool same_shape(const StackImage& a, const StackImage& b) {
    return a.width() == b.width() && a.height() == b.height() && a.channels() == b.channels();
}

bool layout_matches(const std::optional<BayerLayout>& master, const BayerLayout& light) {
    // A master with no recorded layout or pattern is accepted, since there is nothing to compare.
    // Once it has a pattern, the light must have the same pattern and the same offsets.
    if (!master || !master->pattern) return true;
    return master->pattern == light.pattern && master->x_offset == light.x_offset &&
           master->y_offset == light.y_offset;
}

// The dark's scale; an error when the set scales its dark and the light's exposure is unknown.
std::expected<float, StackError> dark_scale(const CalibrationSet& set, std::optional<double> exposure_seconds) {
    // An unknown light exposure matters only when the set holds a dark exposure to scale by;
    // otherwise the dark is used at scale 1.
    if (!exposure_seconds) {
        if (set.dark_exposure_seconds)
            return std::unexpected(calibration_error("light exposure is required when scaling a master dark"));
        return 1.0f;
    }
    // A 30 s light with a 60 s dark gives 0.5. The test for a positive dark exposure excludes zero
    // and NaN as divisors, and the caller has already checked the light's exposure, so the result
    // is never NaN, as calibrate_samples requires.
    if (set.dark_exposure_seconds && *set.dark_exposure_seconds > 0)
        return static_cast<float>(*exposure_seconds / *set.dark_exposure_seconds);
    return 1.0f;
}

}  // namespace

// Compares recorded metadata only and leaves the pixels alone. Image shapes and Bayer layouts are
// compared in apply_calibration_masters. With no masters active, any frame passes, even one that
// is itself a master.
std::expected<void, StackError> check_masters_for_light(const CalibrationSet& set, const SourceFrame& light) {
    if (!set.bias && !set.dark_signal && !set.flat_response) return {};
    const StackImage& image = light.image;
    const FrameMetadata metadata =
        read_frame_metadata(light.header_cards, FrameShape{image.width(), image.height(), image.channels()},
                            light.exposure_seconds, light.bayer.pattern);
    if (metadata.is_master)
        return std::unexpected(calibration_error("a calibration master cannot be used as a light while masters are active"));
    // An unknown role is let through, so frames whose metadata names no type can still be stacked.
    if (metadata.role != FrameRole::Light && metadata.role != FrameRole::Unknown)
        return std::unexpected(calibration_error("a " + std::string(frame_role_text(metadata.role)) +
                                                 " frame cannot be used as a light while masters are active"));
    // Subtracting a bias or dark twice, or dividing by a flat twice, would distort the data, so
    // one declared step is enough to refuse the frame, even if the matching master is absent.
    const std::string declared = declared_calibration(metadata.calibration_state);
    if (!declared.empty())
        return std::unexpected(calibration_error("light frame already declares " + declared +
                                                 "; applying masters again would double-calibrate it"));

    // The entries refer to the signatures inside `set` and do not copy them, so they are valid
    // only as long as it is.
    const std::array<MasterPresence, 3> masters = masters_of(set);
    for (const MasterPresence& master : masters) {
        if (!master.present) continue;
        // This check must stay ahead of the dark and flat checks below, which dereference their
        // signatures without testing them.
        if (!master.signature)
            return std::unexpected(calibration_error(std::string("master ") + master.name +
                " has no compatibility metadata; reload calibration masters before pushing more lights"));
        if (!calibration::signature_sensor_matches(metadata.signature, *master.signature))
            return std::unexpected(calibration_error(
                std::string("master ") + master.name + " does not match the light frame's sensor or readout mode: " +
                calibration::describe_signature_sensor_mismatch(metadata.signature, *master.signature)));
    }
    if (set.dark_signal) VANTU_TRY(check_dark(set, metadata.signature));
    // Only the flat is compared on optics, because its response depends on the light path, while
    // bias and dark frames are taken without light.
    if (set.flat_response) {
        const calibration::MatchTolerances tolerances;
        if (!calibration::signature_optics_match(metadata.signature, *set.flat_signature, tolerances.rotation_deg,
                                                 tolerances.focal_length_mm))
            return std::unexpected(calibration_error("master flat does not match the light frame's optical configuration: " +
                calibration::describe_signature_optics_mismatch(metadata.signature, *set.flat_signature, tolerances)));
    }
    return {};
}

// Changes `image` in place. The order of the checks decides which error is reported when several
// apply.
std::expected<void, StackError> apply_calibration_masters(const CalibrationSet& set, StackImage& image,
                                                          std::optional<double> exposure_seconds,
                                                          const BayerLayout& bayer) {
    // An absent exposure is allowed at this point; dark_scale refuses it later if the dark has to
    // be scaled.
    if (exposure_seconds && !positive_finite(exposure_seconds))
        return std::unexpected(calibration_error("light exposure must be a positive finite number"));
    // calibrate_samples would quietly stop at the shortest master, so a differing shape has to be
    // refused here. Equal sample counts are not enough: 200x100 and 100x200 images would pair the
    // wrong pixels.
    for (const std::optional<StackImage>* master : {&set.bias, &set.dark_signal, &set.flat_response}) {
        if (!*master || same_shape(**master, image)) continue;
        return std::unexpected(calibration_error(
            "light frame is " + shape_text(image) + " but calibration master is " + shape_text(**master)));
    }
    // Samples behind different colour filters must not be paired. The bias has no layout in the
    // set and is not checked.
    if (set.dark_signal && !layout_matches(set.dark_bayer, bayer))
        return std::unexpected(calibration_error("master dark Bayer layout does not match the light frame"));
    if (set.flat_response && !layout_matches(set.flat_bayer, bayer))
        return std::unexpected(calibration_error("master flat Bayer layout does not match the light frame"));
    // The scale is worked out only when there is a dark, so a set with just a bias or flat never
    // demands an exposure.
    const float scale = set.dark_signal ? VANTU_TRY(dark_scale(set, exposure_seconds)) : 1.0f;

    // The spans point into the images of `set`, so no master is copied. Those left empty mark
    // absent masters, which the loop skips.
    LightMasterSamples masters;
    if (set.bias) masters.bias = set.bias->samples();
    if (set.dark_signal) masters.dark = set.dark_signal->samples();
    masters.dark_scale = scale;
    if (set.flat_response) masters.flat = set.flat_response->samples();
    calibrate_samples(image.samples(), masters);
    return {};
}

}  // namespace vantu::stacking
