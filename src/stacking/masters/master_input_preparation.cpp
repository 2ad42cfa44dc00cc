/*
 * Takes one frame as read and makes it ready for integration, or refuses it with a message that
 * starts with its path. Metadata is checked first, on its own and then against the set's
 * reference, before any sample is changed. After that the saturated regions are collected from raw
 * values, the calibration masters are applied, and flats are masked and normalized, in that order.
 * The reference is made from the first prepared input by master_input_reference; until it exists,
 * the comparisons with it are skipped.
 */
#include "stacking/masters/master_input_preparation.hpp"

#include <algorithm>
#include <cmath>

#include "base/ascii_case.hpp"
#include "base/float_text.hpp"
#include "base/path_display.hpp"
#include "base/quoted_text.hpp"
#include "base/white_space.hpp"
#include "calibration/matching_rules.hpp"
#include "stacking/calibration_masters/flat_normalization.hpp"
#include "stacking/calibration_masters/light_calibration.hpp"
#include "stacking/masters/flat_star_masks.hpp"

namespace vantu::stacking {
namespace {

// Recorded from the first input and compared on each later one. Aliases such as INSTRUME and
// CAMERA are separate entries, so each is compared only with the same keyword.
constexpr std::string_view kConsistencyKeywords[] = {"INSTRUME", "CAMERA",   "XBINNING", "YBINNING", "CCDXBIN",
                                                     "CCDYBIN",  "XPIXSZ",   "YPIXSZ",   "GAIN",     "EGAIN",
                                                     "OFFSET",   "CCD-TEMP", "SET-TEMP", "READOUTM", "FILTER"};

// The error is of the Calibration kind, which lets the reading pass set a later input aside
// instead of ending the build.
StackError refusal(const std::filesystem::path& path, std::string_view text) {
    return StackError::calibration(base::display_path(path) + std::string(text));
}

// The number reading is tried first, so everything that can be read as a number is compared with a
// tolerance. Strings lose their outer white space, so padding does not make two values differ.
ConsistencyValue consistency_value(const fits::FitsValue& value) {
    if (const std::optional<double> number = fits::fits_value_as_f64(value))
        return {ConsistencyValue::Sort::Number, *number, {}, false};
    if (const bool* logical = value.as_logical()) return {ConsistencyValue::Sort::Logical, 0, {}, *logical};
    if (const std::string* text = value.as_string())
        return {ConsistencyValue::Sort::Text, 0, std::string(base::trim_white_space(*text)), false};
    // What is neither number, logical nor string is kept as text in a "Raw(...)" wrapper, so it
    // can still be compared and shown in a message.
    return {ConsistencyValue::Sort::Text, 0, "Raw(" + base::debug_text(*value.as_raw()) + ")", false};
}

std::optional<ConsistencyValue> recorded_value(std::span<const fits::FitsCard> cards, std::string_view keyword) {
    const fits::FitsCard* card = fits::find_card(cards, keyword);
    if (card == nullptr) return std::nullopt;
    return consistency_value(card->value);
}

bool values_agree(std::string_view keyword, const ConsistencyValue& a, const ConsistencyValue& b) {
    // A number never agrees with a text or a logical, whatever they say.
    if (a.sort != b.sort) return false;
    switch (a.sort) {
        case ConsistencyValue::Sort::Number: {
            const double gap = std::abs(a.number - b.number);
            // Sensor temperatures drift a little between frames, so a full degree is allowed:
            // -10.0 and -9.2 agree, -10.0 and -8.9 do not.
            if (keyword == "CCD-TEMP" || keyword == "SET-TEMP") return gap <= 1.0;
            // Relative tolerance with an absolute floor. For a gain of 100 it is 0.0001, so
            // 100.00005 still agrees; below a magnitude of 1 the floor of 0.000001 applies, which
            // also covers comparisons with zero.
            return gap <= std::max(1e-6, 1e-6 * std::max(std::abs(a.number), std::abs(b.number)));
        }
        case ConsistencyValue::Sort::Text: return base::equals_ignoring_ascii_case(a.text, b.text);
        case ConsistencyValue::Sort::Logical: return a.logical == b.logical;
    }
    return false;
}

std::string value_text(const ConsistencyValue& value) {
    switch (value.sort) {
        case ConsistencyValue::Sort::Number: return base::format_shortest_plain(value.number);
        case ConsistencyValue::Sort::Text: return value.text;
        case ConsistencyValue::Sort::Logical: return value.logical ? "true" : "false";
    }
    return {};
}

bool role_accepted(MasterKind kind, FrameRole role) {
    // A frame that does not state its role is taken at the caller's word.
    if (role == FrameRole::Unknown) return true;
    switch (kind) {
        case MasterKind::Bias: return role == FrameRole::Bias;
        // Dark-flats may form a dark master too; check_against_reference then keeps the two known
        // roles from mixing in one set.
        case MasterKind::Dark: return role == FrameRole::Dark || role == FrameRole::DarkFlat;
        case MasterKind::Flat: return role == FrameRole::Flat;
    }
    return false;
}

bool same_bayer_layout(const BayerLayout& a, const BayerLayout& b) {
    // Without a pattern on either side the offsets mean nothing and are ignored. A pattern on one
    // side only is a mismatch.
    if (!a.pattern && !b.pattern) return true;
    return a.pattern == b.pattern && a.x_offset == b.x_offset && a.y_offset == b.y_offset;
}

// Keeps an infinite or NaN exposure from stretching the tolerance in exposures_agree: infinity
// against 10 s is then measured with a finite limit and refused.
double finite_or_zero(double value) { return std::isfinite(value) ? std::abs(value) : 0.0; }

// Allows 0.1 percent of the longer exposure, but at least 0.05 s. At 300 s the limit is 0.3 s; at
// 10 s the relative part is only 0.01 s, so the floor decides, as it does up to 50 s.
bool exposures_agree(double a, double b) {
    return std::abs(a - b) <= std::max(0.001 * std::max(finite_or_zero(a), finite_or_zero(b)), 0.05);
}

std::string seconds_text(double seconds) { return base::format_fixed(seconds, 6); }

std::expected<void, StackError> check_against_reference(const std::filesystem::path& path, const SourceFrame& frame,
                                                        const FrameMetadata& metadata,
                                                        const MasterInputReference& reference) {
    const StackImage& image = frame.image;
    // The running moments are sized from the reference, so a frame of another shape must not get
    // past this point.
    if (image.width() != reference.width || image.height() != reference.height ||
        image.channels() != reference.channels)
        return std::unexpected(refusal(
            path, " is " + std::to_string(image.width()) + "x" + std::to_string(image.height()) + "x" +
                      std::to_string(image.channels()) + " but the calibration set is " +
                      std::to_string(reference.width) + "x" + std::to_string(reference.height) + "x" +
                      std::to_string(reference.channels)));
    if (!same_bayer_layout(frame.bayer, reference.bayer))
        return std::unexpected(refusal(path, " has a different Bayer layout from the calibration set"));
    // An unknown role on either side passes, so this refuses only two stated roles that contradict
    // each other.
    if (metadata.role != FrameRole::Unknown && reference.role != FrameRole::Unknown && metadata.role != reference.role)
        return std::unexpected(refusal(path, " has role " + std::string(frame_role_text(metadata.role)) +
                                                 " but the calibration set uses " +
                                                 std::string(frame_role_text(reference.role)) + " frames"));
    if (!calibration::signature_sensor_matches(reference.signature, metadata.signature))
        return std::unexpected(refusal(path, " has incompatible sensor or readout metadata"));
    // Only flats record the light path, so optical differences do not matter for bias and dark
    // frames.
    if (reference.kind == MasterKind::Flat &&
        !calibration::signature_optics_match(reference.signature, metadata.signature, 2.0, 1.0))
        return std::unexpected(refusal(path, " has incompatible optical metadata"));
    // Only keywords the first input had are compared, and a later frame that lacks one passes. A
    // missing card is no contradiction; a differing one is.
    for (const auto& [keyword, expected] : reference.keywords) {
        const std::optional<ConsistencyValue> value = recorded_value(frame.header_cards, keyword);
        if (!value || values_agree(keyword, *value, expected)) continue;
        return std::unexpected(refusal(path, " has incompatible " + std::string(keyword) + " metadata (" +
                                                 value_text(*value) + " instead of " + value_text(expected) + ")"));
    }
    return {};
}

std::expected<void, StackError> check_exposure(const std::filesystem::path& path, std::optional<double> exposure,
                                               const MasterPassContext& context) {
    if (context.kind == MasterKind::Dark) {
        // Still empty while the first dark is prepared, so that frame passes here and its exposure
        // then becomes the set's.
        const std::optional<double> set_exposure = context.dark_set_exposure;
        if (set_exposure && exposure) {
            if (!exposures_agree(*exposure, *set_exposure))
                return std::unexpected(refusal(path, " has exposure " + seconds_text(*exposure) +
                                                         "s but the dark set uses " + seconds_text(*set_exposure) +
                                                         "s"));
        } else if (context.reference != nullptr && set_exposure.has_value() != exposure.has_value()) {
            return std::unexpected(refusal(
                path, " is missing exposure metadata present on the other dark frames; use an exposure override"));
        }
    }
    const std::optional<double> dark_flat = context.bias_carrying_dark_flat_exposure;
    // Set only when a dark-flat that still contains bias is used without a master bias. It is then
    // subtracted from flats of its own exposure only: 2 s flats with a 2.04 s dark-flat pass, with
    // a 2.1 s one they do not.
    if (context.kind == MasterKind::Flat && dark_flat && exposure && !exposures_agree(*exposure, *dark_flat))
        return std::unexpected(refusal(path, " uses a " + seconds_text(*exposure) + "s flat with a " +
                                                 seconds_text(*dark_flat) +
                                                 "s dark-flat that still contains bias; matching exposures or a "
                                                 "master bias are required"));
    return {};
}

std::expected<void, StackError> refuse_non_finite(const std::filesystem::path& path, const StackImage& image) {
    if (contains_non_finite_samples(image.samples())) return std::unexpected(non_finite_refusal(path));
    return {};
}

}  // namespace

StackError non_finite_refusal(const std::filesystem::path& path) {
    return refusal(path, " contains non-finite samples after calibration");
}

// Meant for the first input, after it has been prepared. Keywords it does not carry are left out,
// and so are never compared later.
MasterInputReference master_input_reference(const PreparedMasterInput& first, MasterKind kind) {
    MasterInputReference reference{first.metadata.signature, first.metadata.role, first.bayer,
                                   first.image.width(),      first.image.height(), first.image.channels(),
                                   kind,                     {}};
    for (std::string_view keyword : kConsistencyKeywords) {
        // Bias and dark frames are taken without light, so the filter in place has no effect on
        // them.
        if (keyword == "FILTER" && kind != MasterKind::Flat) continue;
        if (auto value = recorded_value(first.header_cards, keyword)) reference.keywords.emplace_back(keyword, *value);
    }
    return reference;
}

std::expected<PreparedMasterInput, StackError> prepare_master_input(const std::filesystem::path& path,
                                                                    MasterReadResult read,
                                                                    const MasterPassContext& context) {
    const MasterKind kind = context.kind;
    const MasterBuildRequest& request = context.request;
    SourceFrame frame = VANTU_TRY(std::move(read));
    // Refers to the image inside `frame`, which is moved into `prepared` further down; neither
    // `raw` nor the calibration state taken from `metadata` may be used after that.
    const StackImage& raw = frame.image;
    FrameMetadata metadata = read_frame_metadata(
        frame.header_cards, FrameShape{raw.width(), raw.height(), raw.channels()}, frame.exposure_seconds,
        frame.bayer.pattern);
    // An integrated master has far less noise than a raw frame and would upset the spread that
    // outliers are judged by.
    if (metadata.is_master)
        return std::unexpected(
            refusal(path, " is already an integrated calibration master; raw calibration inputs are required"));
    const FrameCalibrationState& state = metadata.calibration_state;
    if (state.bias_subtracted || state.dark_subtracted || state.flat_normalized)
        return std::unexpected(refusal(
            path, " declares prior calibration; applying master-build calibration again would double-calibrate it"));
    if (!role_accepted(kind, metadata.role))
        return std::unexpected(refusal(path, " is a " + std::string(frame_role_text(metadata.role)) +
                                                 " frame, not a raw " + std::string(master_kind_name(kind)) +
                                                 " calibration input"));
    if (context.reference != nullptr) VANTU_TRY(check_against_reference(path, frame, metadata, *context.reference));

    // An override in the request wins over the frame's header and is used for both the checks and
    // the calibration.
    const std::optional<double> exposure = request.exposure_seconds ? request.exposure_seconds : frame.exposure_seconds;
    VANTU_TRY(check_exposure(path, exposure, context));

    PreparedMasterInput prepared{std::move(frame.image), exposure, std::move(metadata), std::move(frame.header_cards),
                                 frame.bayer, 0, false};
    SaturatedRegions saturated;
    // Must run before the masters are applied: the ceiling is a raw level, and after a subtraction
    // clipped samples no longer sit at it. The regions are held here until the mask is built from
    // the calibrated image.
    if (request.star_mask) {
        const std::optional<float> ceiling = find_saturation_ceiling(prepared.header_cards, *request.star_mask);
        if (ceiling)
            saturated = VANTU_TRY(collect_saturated_regions(prepared.image, *ceiling, *request.star_mask, request.cancel));
        else
            prepared.saturation_ceiling_unknown = true;
    }
    VANTU_TRY(apply_calibration_masters(context.set, prepared.image, exposure, prepared.bayer));
    // Done before masking, because a frame with a star mask is not scanned again afterwards. When
    // the context sets the flag, the scan is left out and non-finite samples get past this point.
    if (!context.non_finite_found_by_use) VANTU_TRY(refuse_non_finite(path, prepared.image));
    if (request.star_mask)
        prepared.unmasked_saturated_samples = VANTU_TRY(build_flat_star_mask(
            prepared.image, *request.star_mask, std::move(saturated.discs), saturated.isolated, request.cancel));
    // Normalizing follows calibration and masking, so neither the pedestal nor the masked stars
    // affect the level. It brings flats of different brightness to a common scale; otherwise a
    // brighter one would look like an outlier.
    if (kind == MasterKind::Flat) {
        auto normalized = normalize_flat_master(prepared.image);
        if (!normalized)
            return std::unexpected(wrap_masked_normalization_error(request.star_mask, path, std::move(normalized).error()));
        // Only the division can have made a sample non-finite since the scan above.
        if (!request.star_mask) VANTU_TRY(refuse_non_finite(path, prepared.image));
    }
    return prepared;
}

}  // namespace vantu::stacking
