/*
 * Turns a failed option check into one sentence that names the field, the rule and the offending
 * value. Each public check evaluates its condition, words its rule and hands both to
 * refuse_unless, which stores the text of the first failure. Later checks still run but cannot
 * replace it, so the order of the calls decides which field the user hears about. refusal then
 * returns that sentence behind a context, or nothing when the checks passed.
 */
#include "stacking/options/option_field_checks.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <string>

#include "base/float_text.hpp"

namespace vantu::stacking {
namespace {

// The shortest digits of the value at the narrowest width that holds it, so a 32-bit field's
// 0.1 reads "0.1"; "NaN", "inf" and "-inf" for the others.
std::string value_text(double value) {
    // Handled first because the comparison below could not match a NaN with itself.
    if (!std::isfinite(value)) return base::format_shortest(value);
    char digits[64];
    const float single = static_cast<float>(value);
    // A float that holds the value exactly gets the float's shortest digits. 0.1f widened to
    // double is 0.10000000149011612, yet it casts back unchanged and prints as "0.1"; the double
    // 0.015 does not survive the cast and is printed as a double.
    const auto written = static_cast<double>(single) == value ? std::to_chars(digits, std::end(digits), single)
                                                                : std::to_chars(digits, std::end(digits), value);
    // to_chars writes no terminating zero, so the end pointer gives the length.
    return std::string(digits, written.ptr);
}

}  // namespace

std::string_view document_key(OptionField field) {
    // There is no default label, which lets compilers warn when a new enumerator lacks a key. The
    // "?" below is reached just by a value outside the enumerators.
    switch (field) {
        case OptionField::detection_sigma: return "registration.detection_sigma";
        case OptionField::maximum_stars: return "registration.maximum_stars";
        case OptionField::triangle_stars: return "registration.triangle_stars";
        case OptionField::descriptor_tolerance: return "registration.descriptor_tolerance";
        case OptionField::scale_tolerance: return "registration.scale_tolerance";
        case OptionField::match_tolerance_pixels: return "registration.match_tolerance_pixels";
        case OptionField::maximum_drift_pixels: return "registration.maximum_drift_pixels";
        case OptionField::maximum_drift_fraction: return "registration.maximum_drift_fraction";
        case OptionField::minimum_matches: return "registration.minimum_matches";
        case OptionField::maximum_candidates: return "registration.maximum_candidates";
        case OptionField::tile_size: return "normalization.options.tile_size";
        case OptionField::low_sigma: return "rejection.options.low_sigma";
        case OptionField::high_sigma: return "rejection.options.high_sigma";
        case OptionField::warmup_samples: return "rejection.options.warmup_samples";
        case OptionField::minimum_sigma: return "rejection.options.minimum_sigma";
        case OptionField::maximum_registration_rms_pixels: return "acceptance.maximum_registration_rms_pixels";
        case OptionField::maximum_scale_deviation: return "acceptance.maximum_scale_deviation";
        case OptionField::maximum_rotation_degrees: return "acceptance.maximum_rotation_degrees";
        case OptionField::minimum_overlap_fraction: return "acceptance.minimum_overlap_fraction";
        case OptionField::minimum_normalization_gain: return "acceptance.minimum_normalization_gain";
        case OptionField::maximum_normalization_gain: return "acceptance.maximum_normalization_gain";
        case OptionField::minimum_integrated_fraction: return "acceptance.minimum_integrated_fraction";
        case OptionField::cosmetic_low_sigma: return "cosmetic.low_sigma";
        case OptionField::cosmetic_high_sigma: return "cosmetic.high_sigma";
        case OptionField::minimum_weight: return "weighting.minimum_weight";
        case OptionField::maximum_weight: return "weighting.maximum_weight";
    }
    return "?";
}

void OptionFieldChecks::positive(OptionField field, double value) {
    // The finite test is needed for infinity, which would pass the comparison; NaN fails both.
    refuse_unless(std::isfinite(value) && value > 0.0, field, "a positive finite number", value_text(value));
}

void OptionFieldChecks::at_least(OptionField field, std::uint64_t value, std::uint64_t minimum,
                                 std::optional<OptionField> bound_by) {
    // With bound_by the limit is shown by name and value, as in "registration.maximum_stars must
    // be at least registration.minimum_matches (6), got 4"; without it, the number stands alone.
    refuse_unless(value >= minimum, field, "at least " + minimum_text(std::to_string(minimum), bound_by),
                  std::to_string(value));
}

void OptionFieldChecks::finite_at_least(OptionField field, double value, double minimum,
                                        std::optional<OptionField> bound_by) {
    refuse_unless(std::isfinite(value) && value >= minimum, field,
                  "a finite number of at least " + minimum_text(value_text(minimum), bound_by), value_text(value));
}

void OptionFieldChecks::within(OptionField field, double value, double lower, double upper, Interval interval) {
    // An open end excludes its bound and the other end stays closed. For [0, 1) with upper_open, 0
    // passes and 1 is refused with "a finite number in [0, 1), got 1".
    const bool above = interval == Interval::lower_open ? value > lower : value >= lower;
    const bool below = interval == Interval::upper_open ? value < upper : value <= upper;
    const std::string rule = std::string("a finite number in ") + (interval == Interval::lower_open ? "(" : "[") +
                             value_text(lower) + ", " + value_text(upper) +
                             (interval == Interval::upper_open ? ")" : "]");
    refuse_unless(std::isfinite(value) && above && below, field, rule, value_text(value));
}

std::optional<std::string> OptionFieldChecks::refusal(std::string_view context) const {
    if (!refusal_) return std::nullopt;
    return std::string(context) + ": " + *refusal_;
}

// The named field goes through name_, so both fields in a message are spelt in the same caller's
// style.
std::string OptionFieldChecks::minimum_text(std::string minimum, std::optional<OptionField> bound_by) const {
    return bound_by ? std::string(name_(*bound_by)) + " (" + minimum + ")" : minimum;
}

void OptionFieldChecks::refuse_unless(bool valid, OptionField field, std::string_view rule, std::string_view value) {
    // An earlier refusal is kept. The views may point into the caller's temporaries, so their text
    // is copied into refusal_ before returning.
    if (valid || refusal_) return;
    refusal_ = std::string(name_(field)) + " must be " + std::string(rule) + ", got " + std::string(value);
}

}  // namespace vantu::stacking
