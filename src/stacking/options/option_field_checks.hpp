#pragma once

// The option fields the stack options check can refuse, and the check of one field's value.
// A refusal names the field as its caller spelt it: the options document names it by its key
// path ("rejection.options.warmup_samples"), the Python class by its keyword.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::stacking {

enum class OptionField {
    detection_sigma,
    maximum_stars,
    triangle_stars,
    descriptor_tolerance,
    scale_tolerance,
    match_tolerance_pixels,
    maximum_drift_pixels,
    maximum_drift_fraction,
    minimum_matches,
    maximum_candidates,
    tile_size,
    low_sigma,
    high_sigma,
    warmup_samples,
    minimum_sigma,
    maximum_registration_rms_pixels,
    maximum_scale_deviation,
    maximum_rotation_degrees,
    minimum_overlap_fraction,
    minimum_normalization_gain,
    maximum_normalization_gain,
    minimum_integrated_fraction,
    cosmetic_low_sigma,
    cosmetic_high_sigma,
    minimum_weight,
    maximum_weight,
};

using OptionFieldNamer = std::string_view (*)(OptionField);

// The field's key path in the options document.
std::string_view document_key(OptionField field);

// Runs checks in order and keeps the first refusal: "<name> must be <rule>, got <value>".
class OptionFieldChecks {
  public:
    explicit OptionFieldChecks(OptionFieldNamer name) : name_(name) {}

    enum class Interval { closed, lower_open, upper_open };

    void positive(OptionField field, double value);
    // `bound_by` names the field whose value is the minimum.
    void at_least(OptionField field, std::uint64_t value, std::uint64_t minimum,
                  std::optional<OptionField> bound_by = std::nullopt);
    void finite_at_least(OptionField field, double value, double minimum,
                         std::optional<OptionField> bound_by = std::nullopt);
    void within(OptionField field, double value, double lower, double upper, Interval interval);

    // The first refusal, after `context` and ": ".
    std::optional<std::string> refusal(std::string_view context) const;

  private:
    std::string minimum_text(std::string minimum, std::optional<OptionField> bound_by) const;
    void refuse_unless(bool valid, OptionField field, std::string_view rule, std::string_view value);

    OptionFieldNamer name_;
    std::optional<std::string> refusal_;
};

}  // namespace vantu::stacking
