/*
 * Builds the stack options from JSON by pulling values off a reader, with one function per part
 * and read_stack_options_json on top. Plain records go through a field table whose row number
 * selects the member to fill. Parts with a mode must cope with the mode coming after its content,
 * so they keep copies of the reader at the values passed over and read those once the mode is
 * known. The first error ends the reading, and the partly filled options are dropped. Values are
 * not compared with their permitted ranges here; for registration, validate_registration_options
 * does that.
 */
#include "stacking/options/stack_options_json_reader.hpp"

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_choice_reader.hpp"
#include "base/json/json_record_reader.hpp"
#include "base/result.hpp"
#include "stacking/options/stack_options_names.hpp"

namespace vantu::stacking {
namespace {

using base::JsonField;
using base::JsonPullReader;
using base::JsonRecordShape;
using base::JsonResult;
using base::JsonValueKind;
using base::UnknownJsonKeys;
using base::read_plain_choice;
using base::read_variant_name;

constexpr std::uint64_t usize_maximum = std::numeric_limits<std::uint64_t>::max();

// Counts in the options are 64-bit, so the limit is the full unsigned range.
JsonResult<std::uint64_t> read_usize(JsonPullReader& reader) { return reader.read_unsigned(usize_maximum, "usize"); }

// An adjacently tagged object: the variant under "mode" and its content under "options",
// in either order, other keys skipped. The content is left to a copy of the reader taken
// at its value, read once the mode is known.
struct AdjacentTag {
    // Index into the names given to read_adjacent_tag; the callers cast it to their enum.
    std::size_t mode;
    // Stands at the content's value, or is empty when the object had no "options" key.
    std::optional<JsonPullReader> options;
};

JsonResult<AdjacentTag> read_adjacent_tag(JsonPullReader& reader, std::string_view expecting,
                                          std::span<const std::string_view> names) {
    // Checked before the object is opened, so that a bare string or number is reported with the
    // caller's description of the expected type.
    if (VANTU_TRY(reader.peek_kind()) != JsonValueKind::Object) return std::unexpected(reader.invalid_type(expecting));
    VANTU_TRY(reader.begin_object());
    std::optional<std::size_t> mode;
    std::optional<JsonPullReader> options;
    while (const auto key = VANTU_TRY(reader.next_key())) {
        if (*key == "mode") {
            if (mode) return std::unexpected(reader.key_error("duplicate field `mode`"));
            mode = VANTU_TRY(read_variant_name(reader, names));
        } else if (*key == "options") {
            if (options) return std::unexpected(reader.key_error("duplicate field `options`"));
            // The copy must be taken before skip_value moves the reader on. Afterwards the copy
            // still stands at the content while the reader goes on to the next key, so the content
            // can be read later without disturbing the outer position.
            options = reader;
            VANTU_TRY(reader.skip_value());
        } else {
            VANTU_TRY(reader.skip_value());
        }
    }
    // Can be decided just after the last key, since "mode" may follow "options". A missing mode is
    // therefore reported ahead of a wrong field inside the content.
    if (!mode) return std::unexpected(reader.error("missing field `mode`"));
    return AdjacentTag{*mode, std::move(options)};
}

// The content of a variant that carries none: absent or null.
JsonResult<void> expect_no_content(std::optional<JsonPullReader>& options) {
    // An empty object is content too: "options": {} is refused, while "options": null passes.
    if (options && !VANTU_TRY(options->take_null())) return std::unexpected(options->invalid_type("null"));
    return {};
}

// The row order is the case order in read_delta_sigma_options. The last row is handled by default,
// so a row added without its own case would be stored in minimum_sigma.
constexpr JsonField delta_sigma_fields[] = {{"low_sigma"}, {"high_sigma"}, {"warmup_samples"}, {"minimum_sigma"}};

JsonResult<DeltaSigmaOptions> read_delta_sigma_options(JsonPullReader& reader) {
    // Starts from the struct's defaults; a field whose callback does not run keeps its value, such
    // as warmup_samples 5.
    DeltaSigmaOptions d;
    VANTU_TRY(base::read_json_record(
        reader, {"struct DeltaSigmaOptions", delta_sigma_fields, UnknownJsonKeys::refuse},
        [&d](std::size_t field, JsonPullReader& r) -> JsonResult<void> {
            switch (field) {
                // VANTU_TRY returns from the lambda here, not from the enclosing function; the
                // outer VANTU_TRY then passes on the error that the record reader hands back.
                case 0: d.low_sigma = VANTU_TRY(r.read_f32()); break;
                case 1: d.high_sigma = VANTU_TRY(r.read_f32()); break;
                case 2: d.warmup_samples = VANTU_TRY(r.read_u32()); break;
                default: d.minimum_sigma = VANTU_TRY(r.read_f32()); break;
            }
            return {};
        }));
    return d;
}

constexpr JsonField tile_fields[] = {{"tile_size", true}};

// Rows 0 to 10 match the cases in read_registration_options. "model" must stay last, because
// default reads it as a name and not as a number.
constexpr JsonField registration_fields[] = {
    {"detection_sigma"}, {"maximum_stars"},        {"triangle_stars"},       {"descriptor_tolerance"},
    {"scale_tolerance"}, {"match_tolerance_pixels"}, {"maximum_drift_pixels"}, {"maximum_drift_fraction"},
    {"minimum_matches"}, {"maximum_candidates"},   {"model"},
};

// Rows 0 to 6 match the cases in read_acceptance_criteria. The first three are read as 64-bit
// floats and the others as 32-bit, following the members' types.
constexpr JsonField acceptance_fields[] = {
    {"maximum_registration_rms_pixels"}, {"maximum_scale_deviation"},    {"maximum_rotation_degrees"},
    {"minimum_overlap_fraction"},        {"minimum_normalization_gain"}, {"maximum_normalization_gain"},
    {"minimum_integrated_fraction"},
};

constexpr JsonField cosmetic_fields[] = {{"low_sigma", true}, {"high_sigma", true}};

// Position 0 is the lower bound and 1 the upper; read_frame_weighting uses these positions as
// field numbers and the whole list in its error text.
constexpr std::string_view weight_bound_names[] = {"minimum_weight", "maximum_weight"};

// The order fixes the case numbers in read_stack_options_json, with "demosaic" falling to default.
constexpr JsonField stack_options_fields[] = {
    {"registration"}, {"normalization"}, {"rejection"},     {"acceptance"}, {"cosmetic"},
    {"weighting"},    {"cfa_integration"}, {"interpolation"}, {"demosaic"},
};

}  // namespace

JsonResult<RegistrationOptions> read_registration_options(JsonPullReader& reader) {
    RegistrationOptions r;
    VANTU_TRY(base::read_json_record(
        reader, {"struct RegistrationOptions", registration_fields, UnknownJsonKeys::refuse},
        [&r](std::size_t field, JsonPullReader& at) -> JsonResult<void> {
            switch (field) {
                case 0: r.detection_sigma = VANTU_TRY(at.read_f32()); break;
                case 1: r.maximum_stars = VANTU_TRY(read_usize(at)); break;
                case 2: r.triangle_stars = VANTU_TRY(read_usize(at)); break;
                case 3: r.descriptor_tolerance = VANTU_TRY(at.read_f64()); break;
                case 4: r.scale_tolerance = VANTU_TRY(at.read_f64()); break;
                case 5: r.match_tolerance_pixels = VANTU_TRY(at.read_f64()); break;
                case 6: r.maximum_drift_pixels = VANTU_TRY(at.read_f64()); break;
                case 7: r.maximum_drift_fraction = VANTU_TRY(at.read_f64()); break;
                case 8: r.minimum_matches = VANTU_TRY(read_usize(at)); break;
                case 9: r.maximum_candidates = VANTU_TRY(read_usize(at)); break;
                default: r.model = VANTU_TRY(read_plain_choice<RegistrationModel>(at, registration_model_names)); break;
            }
            return {};
        }));
    return r;
}

JsonResult<NormalizationMode> read_normalization_mode(JsonPullReader& reader) {
    AdjacentTag tag =
        VANTU_TRY(read_adjacent_tag(reader, "adjacently tagged enum NormalizationMode", normalization_kind_names));
    NormalizationMode normalization;
    // The index is cast directly, so normalization_kind_names must list its names in enumerator
    // order: None, Global, Local, LocalBackground.
    normalization.kind = static_cast<NormalizationKind>(tag.mode);
    if (normalization.kind == NormalizationKind::None || normalization.kind == NormalizationKind::Global) {
        // These two kinds do not use a tile size; the member keeps its default of 256.
        VANTU_TRY(expect_no_content(tag.options));
        return normalization;
    }
    if (!tag.options) return std::unexpected(reader.error("missing field `options`"));
    const std::string_view expecting = normalization.kind == NormalizationKind::Local
                                           ? "struct variant NormalizationMode::Local"
                                           : "struct variant NormalizationMode::LocalBackground";
    // Reads from the saved copy, since the main reader has already passed the end of the object.
    // The table has a single row, so the lambda can ignore the field number.
    VANTU_TRY(base::read_json_record(*tag.options, {expecting, tile_fields, UnknownJsonKeys::skip},
                                     [&normalization](std::size_t, JsonPullReader& at) -> JsonResult<void> {
                                         normalization.tile_size = VANTU_TRY(read_usize(at));
                                         return {};
                                     }));
    return normalization;
}

JsonResult<RejectionMode> read_rejection_mode(JsonPullReader& reader) {
    AdjacentTag tag =
        VANTU_TRY(read_adjacent_tag(reader, "adjacently tagged enum RejectionMode", rejection_kind_names));
    RejectionMode rejection;
    // As with normalization, rejection_kind_names must follow the enumerator order.
    rejection.kind = static_cast<RejectionKind>(tag.mode);
    if (rejection.kind == RejectionKind::None) {
        // The thresholds stay at their defaults (3, 3, 5 samples, 1e-6) when nothing is rejected.
        VANTU_TRY(expect_no_content(tag.options));
        return rejection;
    }
    if (!tag.options) return std::unexpected(reader.error("missing field `options`"));
    rejection.delta_sigma = VANTU_TRY(read_delta_sigma_options(*tag.options));
    return rejection;
}

JsonResult<FrameAcceptanceCriteria> read_acceptance_criteria(JsonPullReader& reader) {
    FrameAcceptanceCriteria a;
    VANTU_TRY(base::read_json_record(
        reader, {"struct FrameAcceptanceCriteria", acceptance_fields, UnknownJsonKeys::refuse},
        [&a](std::size_t field, JsonPullReader& at) -> JsonResult<void> {
            switch (field) {
                case 0: a.maximum_registration_rms_pixels = VANTU_TRY(at.read_f64()); break;
                case 1: a.maximum_scale_deviation = VANTU_TRY(at.read_f64()); break;
                case 2: a.maximum_rotation_degrees = VANTU_TRY(at.read_f64()); break;
                case 3: a.minimum_overlap_fraction = VANTU_TRY(at.read_f32()); break;
                case 4: a.minimum_normalization_gain = VANTU_TRY(at.read_f32()); break;
                case 5: a.maximum_normalization_gain = VANTU_TRY(at.read_f32()); break;
                default: a.minimum_integrated_fraction = VANTU_TRY(at.read_f32()); break;
            }
            return {};
        }));
    return a;
}

JsonResult<std::optional<ImpulseFilterOptions>> read_cosmetic_options(JsonPullReader& reader) {
    // Null gives a successful result holding an empty optional, the same state as the default in
    // StackOptions: no impulse filtering. A value other than null is left in place for the record
    // below.
    if (VANTU_TRY(reader.take_null())) return std::optional<ImpulseFilterOptions>();
    ImpulseFilterOptions cosmetic{};
    VANTU_TRY(base::read_json_record(reader, {"struct ImpulseFilterOptions", cosmetic_fields, UnknownJsonKeys::skip},
                                     [&cosmetic](std::size_t field, JsonPullReader& at) -> JsonResult<void> {
                                         (field == 0 ? cosmetic.low_sigma : cosmetic.high_sigma) =
                                             VANTU_TRY(at.read_f32());
                                         return {};
                                     }));
    return std::optional<ImpulseFilterOptions>(cosmetic);
}

// Internally tagged: every entry is passed over until the object ends, then the entries
// beside "mode" are read again, from copies of the reader, as the chosen variant's fields.
JsonResult<FrameWeighting> read_frame_weighting(JsonPullReader& reader) {
    if (VANTU_TRY(reader.peek_kind()) != JsonValueKind::Object)
        return std::unexpected(reader.invalid_type("internally tagged enum FrameWeighting"));
    VANTU_TRY(reader.begin_object());
    std::optional<std::size_t> mode;
    // Key and reader copy in document order. The copy stands at the key's value, and the key is
    // moved into an owned string so that it outlives the loop step.
    std::vector<std::pair<std::string, JsonPullReader>> entries;
    while (auto key = VANTU_TRY(reader.next_key())) {
        if (*key == "mode") {
            if (mode) return std::unexpected(reader.key_error("duplicate field `mode`"));
            mode = VANTU_TRY(read_variant_name(reader, weighting_kind_names));
            // The mode must not enter the list, or it would later be refused as an unknown field.
            continue;
        }
        entries.emplace_back(std::move(*key), reader);
        VANTU_TRY(reader.skip_value());
    }
    if (!mode) return std::unexpected(reader.error("missing field `mode`"));
    FrameWeighting weighting;
    weighting.kind = static_cast<WeightingKind>(*mode);
    // Returns without looking at the other entries, so under equal weighting unknown or repeated
    // keys are ignored and the bounds stay 0.05 and 20.
    if (weighting.kind == WeightingKind::Equal) return weighting;
    // Repeats of a bound are detected here and not in the loop above, because they count as errors
    // just for the variant that has these fields.
    bool seen[2] = {false, false};
    for (auto& [key, at] : entries) {
        // 2 stands for neither name and is refused before it could index seen, which has two
        // entries.
        const std::size_t field = key == weight_bound_names[0] ? 0 : key == weight_bound_names[1] ? 1 : 2;
        if (field == 2)
            return std::unexpected(
                at.key_error("unknown field `" + key + "`, expected " + base::expected_names_text(weight_bound_names)));
        if (seen[field]) return std::unexpected(at.key_error("duplicate field `" + key + "`"));
        seen[field] = true;
        (field == 0 ? weighting.minimum_weight : weighting.maximum_weight) = VANTU_TRY(at.read_f32());
    }
    // A bound that was not given keeps its default: with maximum_weight 5 alone, the result is
    // 0.05 to 5. Whether the lower bound lies below the upper is not compared here.
    return weighting;
}

JsonResult<CfaIntegration> read_cfa_integration(JsonPullReader& reader) {
    // The enum type and its name table are passed side by side and must be changed together; the
    // same holds for the two readers below.
    return read_plain_choice<CfaIntegration>(reader, cfa_integration_names);
}

JsonResult<Interpolation> read_interpolation(JsonPullReader& reader) {
    return read_plain_choice<Interpolation>(reader, interpolation_names);
}

JsonResult<DemosaicMethod> read_demosaic(JsonPullReader& reader) {
    return read_plain_choice<DemosaicMethod>(reader, demosaic_method_names);
}

JsonResult<StackOptions> read_stack_options_json(JsonPullReader& reader) {
    // Parts absent from the document keep the defaults of their own structs, so the callback needs
    // to store just what was present.
    StackOptions options;
    VANTU_TRY(base::read_json_record(
        reader, {"struct StackOptions", stack_options_fields, UnknownJsonKeys::refuse},
        [&options](std::size_t field, JsonPullReader& at) -> JsonResult<void> {
            switch (field) {
                case 0: options.registration = VANTU_TRY(read_registration_options(at)); break;
                case 1: options.normalization = VANTU_TRY(read_normalization_mode(at)); break;
                case 2: options.rejection = VANTU_TRY(read_rejection_mode(at)); break;
                case 3: options.acceptance = VANTU_TRY(read_acceptance_criteria(at)); break;
                // The assignment replaces the whole optional, so an explicit null and an absent
                // key both leave it empty.
                case 4: options.cosmetic = VANTU_TRY(read_cosmetic_options(at)); break;
                case 5: options.weighting = VANTU_TRY(read_frame_weighting(at)); break;
                case 6: options.cfa_integration = VANTU_TRY(read_cfa_integration(at)); break;
                case 7: options.interpolation = VANTU_TRY(read_interpolation(at)); break;
                default: options.demosaic = VANTU_TRY(read_demosaic(at)); break;
            }
            return {};
        }));
    return options;
}

}  // namespace vantu::stacking
