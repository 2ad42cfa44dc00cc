#pragma once

// Why a pushed frame was refused. Not an error: the stack carries on, and the display text
// is the reason in the frame's disposition.

#include <string>
#include <utility>
#include <variant>

namespace vantu::stacking {

class FrameRejection {
public:
    // The order is fixed.
    enum class Kind {
        CalibrationFailed,       // "calibration failed: {}"
        IncompatibleImage,       // "incompatible image: {}"
        RegistrationFailed,      // "registration failed: {}"
        RegistrationRms,         // "registration RMS {:.3}px exceeds {:.3}px"
        ScaleDeviation,          // "scale deviation {:.5} exceeds {:.5}"
        RotationDeviation,       // "rotation deviation {:.3}deg from the nearest … exceeds {:.3}deg"
        OverlapFraction,         // "overlap fraction {:.3} is below {:.3}"
        NormalizationFailed,     // "normalization failed: {}"
        NormalizationGainRange,  // "normalization gain range {:.3}..={:.3} is outside {:.3}..={:.3}"
        IntegratedFraction,      // "integrated sample fraction {:.3} is below {:.3}"
    };

    static FrameRejection calibration_failed(std::string text) { return {Kind::CalibrationFailed, std::move(text)}; }
    static FrameRejection incompatible_image(std::string text) { return {Kind::IncompatibleImage, std::move(text)}; }
    static FrameRejection registration_failed(std::string text) { return {Kind::RegistrationFailed, std::move(text)}; }
    static FrameRejection registration_rms(double rms_pixels, double limit_pixels) {
        return {Kind::RegistrationRms, Measured{rms_pixels, limit_pixels}};
    }
    static FrameRejection scale_deviation(double deviation, double limit) {
        return {Kind::ScaleDeviation, Measured{deviation, limit}};
    }
    static FrameRejection rotation_deviation(double deviation_deg, double limit_deg) {
        return {Kind::RotationDeviation, Measured{deviation_deg, limit_deg}};
    }
    static FrameRejection overlap_fraction(float fraction, float limit) {
        return {Kind::OverlapFraction, Measured{fraction, limit}};
    }
    static FrameRejection normalization_failed(std::string text) { return {Kind::NormalizationFailed, std::move(text)}; }
    static FrameRejection normalization_gain_range(float smallest, float largest, float minimum, float maximum) {
        return {Kind::NormalizationGainRange, GainRange{smallest, largest, minimum, maximum}};
    }
    static FrameRejection integrated_fraction(float fraction, float limit) {
        return {Kind::IntegratedFraction, Measured{fraction, limit}};
    }

    Kind kind() const { return kind_; }
    std::string display() const;

private:
    // A measured figure against its limit (32-bit figures widened exactly).
    struct Measured {
        double value;
        double limit;
    };
    struct GainRange {
        float smallest, largest, minimum, maximum;
    };
    using Payload = std::variant<std::string, Measured, GainRange>;

    FrameRejection(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

}  // namespace vantu::stacking
