/*
 * Builds the one-line reason for a refused frame from its kind and payload. The kind selects the
 * wording and also which payload alternative is read; std::get would throw on a mismatch. The
 * private constructor is reached through the static factories, which pair each kind with its
 * alternative, so a new kind needs a factory and a case that agree.
 */
#include "stacking/frame_rejection.hpp"

#include "base/float_text.hpp"

namespace vantu::stacking {

std::string FrameRejection::display() const {
    const auto text = [&] { return std::get<std::string>(payload_); };
    const auto fixed = [](double value, int decimals) { return base::format_fixed(value, decimals); };
    // For a measured 2.5 against a limit of 2, the registration RMS case gives "registration RMS
    // 2.500px exceeds 2.000px".
    const auto measured = [&](std::string_view before, std::string_view between, std::string_view after, int decimals) {
        const auto& [value, limit] = std::get<Measured>(payload_);
        return std::string(before) + fixed(value, decimals) + std::string(between) + fixed(limit, decimals) +
               std::string(after);
    };
    switch (kind_) {
        case Kind::CalibrationFailed: return "calibration failed: " + text();
        case Kind::IncompatibleImage: return "incompatible image: " + text();
        case Kind::RegistrationFailed: return "registration failed: " + text();
        case Kind::RegistrationRms: return measured("registration RMS ", "px exceeds ", "px", 3);
        // Five decimals here: a deviation of 0.00123 would show as 0.001 with three.
        case Kind::ScaleDeviation: return measured("scale deviation ", " exceeds ", "", 5);
        case Kind::RotationDeviation:
            return measured("rotation deviation ",
                            "deg from the nearest normal or meridian-flipped orientation exceeds ", "deg", 3);
        case Kind::OverlapFraction: return measured("overlap fraction ", " is below ", "", 3);
        case Kind::NormalizationFailed: return "normalization failed: " + text();
        case Kind::NormalizationGainRange: {
            const auto& range = std::get<GainRange>(payload_);
            return "normalization gain range " + fixed(range.smallest, 3) + "..=" + fixed(range.largest, 3) +
                   " is outside " + fixed(range.minimum, 3) + "..=" + fixed(range.maximum, 3);
        }
        case Kind::IntegratedFraction: return measured("integrated sample fraction ", " is below ", "", 3);
    }
    // Every listed kind returns inside the switch, so this is reached only by a value outside the
    // enumeration.
    return {};
}

}  // namespace vantu::stacking
