/*
 * Sorts the loaded masters of a calibration set into kept and dropped for one light. Each kind has
 * a refusal check that returns the reason as text, or none when the master fits. The sensor
 * comparison comes first for all three kinds, so its mismatch hides any later reason; a dark then
 * adds temperature and exposure, a flat adds optics. The verdicts are independent: dropping one
 * master does not change how the others are judged.
 */
#include "stacking/live/calibration_compatibility.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "calibration/matching_rules.hpp"
#include "calibration/mismatch_descriptions.hpp"
#include "stacking/calibration_masters/field_mismatch.hpp"

namespace vantu::stacking {
namespace {

using calibration::FrameSignature;
using calibration::MatchTolerances;

bool finite(const std::optional<double>& value) { return value && std::isfinite(*value); }

std::optional<std::string> sensor_refusal(const FrameSignature& light, const FrameSignature& master) {
    if (calibration::signature_sensor_matches(light, master)) return std::nullopt;
    return calibration::describe_signature_sensor_mismatch(light, master);
}

std::optional<std::string> dark_refusal(const FrameSignature& light, const FrameSignature& master, bool scaling_safe,
                                        const MatchTolerances& tolerances) {
    if (auto sensor = sensor_refusal(light, master)) return sensor;
    // A temperature that is missing or not finite on either side skips this test instead of
    // refusing the dark. A difference equal to the tolerance still passes.
    if (finite(light.camera_temp_c) && finite(master.camera_temp_c) &&
        std::fabs(*light.camera_temp_c - *master.camera_temp_c) > tolerances.dark_temperature_c)
        return format_field_mismatch("temperature", light.camera_temp_c, master.camera_temp_c, "C");
    if (scaling_safe || !finite(light.exposure_seconds)) return std::nullopt;
    // Unlike temperature, an unknown master exposure is refused once the light's is known: control
    // falls through to the mismatch text.
    if (finite(master.exposure_seconds)) {
        // The wider of the absolute and relative tolerances applies, the latter taken from the
        // longer exposure. With 0.5 s and 0.02, a 300 s light and a 290 s dark get max(0.5, 6) = 6
        // s, so their 10 s difference is refused.
        const double allowance =
            std::max(tolerances.exposure_seconds,
                     tolerances.exposure_fraction *
                         std::max(std::fabs(*light.exposure_seconds), std::fabs(*master.exposure_seconds)));
        if (std::fabs(*light.exposure_seconds - *master.exposure_seconds) <= allowance) return std::nullopt;
    }
    return format_field_mismatch("exposure", light.exposure_seconds, master.exposure_seconds, "s");
}

std::optional<std::string> flat_refusal(const FrameSignature& light, const FrameSignature& master,
                                        const MatchTolerances& tolerances) {
    if (auto sensor = sensor_refusal(light, master)) return sensor;
    if (calibration::signature_optics_match(light, master, tolerances.rotation_deg, tolerances.focal_length_mm))
        return std::nullopt;
    return calibration::describe_signature_optics_mismatch(light, master, tolerances);
}

}  // namespace

CalibrationCompatibility judge_calibration_compatibility(const CalibrationSet& set, const FrameSignature& light,
                                                         const MatchTolerances& tolerances) {
    CalibrationCompatibility result;
    const auto judge = [&](const char* kind, bool loaded, const std::optional<FrameSignature>& signature,
                           auto refusal) {
        if (!loaded) return;
        const std::optional<std::string> reason = signature ? refusal(*signature) : std::nullopt;
        if (reason)
            result.dropped.push_back(std::string(kind) + " set aside: " + *reason);
        else
            result.kept.emplace_back(kind);
    };
    // The order of these three calls sets the order of both result lists.
    judge("bias", set.bias.has_value(), set.bias_signature,
          [&](const FrameSignature& master) { return sensor_refusal(light, master); });
    judge("dark", set.dark_signal.has_value(), set.dark_signature, [&](const FrameSignature& master) {
        return dark_refusal(light, master, set.dark_scaling_safe, tolerances);
    });
    judge("flat", set.flat_response.has_value(), set.flat_signature,
          [&](const FrameSignature& master) { return flat_refusal(light, master, tolerances); });
    return result;
}

}  // namespace vantu::stacking
