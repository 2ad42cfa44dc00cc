/*
 * Defines the Python StackOptions class around the engine's options struct. The constructor starts
 * from the struct's defaults, overwrites the fields whose keywords were given, looks up the three
 * choice words, and has the engine validate the finished set before an instance exists. Keyword
 * names and engine field names differ in places, so keyword_of translates them for validation
 * messages. Attributes expose a few of the values, and other entries obtain the struct through
 * stack_options_argument.
 */
#include "python/stacking/stack_options_class.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "base/float_text.hpp"
#include "base/quoted_text.hpp"
#include "base/result.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/converters.hpp"
#include "stacking/options/stack_options_names.hpp"
#include "stacking/options/stack_options_validation.hpp"

namespace vantu::python {
namespace {

using stacking::NormalizationKind;
using stacking::RejectionKind;
using stacking::StackOptions;

// These defaults are text. The values actually used for omitted keywords come from StackOptions
// itself or, for the three choice words, from the literals in build_stack_options, so a changed
// default has to be changed in both places.
constexpr Parameter constructor_parameters[] = {
    keyword("normalization", "\"global\""),
    keyword("local_tile_size", "256"),
    keyword("rejection", "\"delta-sigma\""),
    keyword("sigma_low", "3.0"),
    keyword("sigma_high", "3.0"),
    keyword("rejection_warmup", "5"),
    keyword("rejection_minimum_sigma", "1.0e-6"),
    keyword("detection_sigma", "4.0"),
    keyword("maximum_stars", "200"),
    keyword("triangle_stars", "24"),
    keyword("descriptor_tolerance", "0.015"),
    keyword("scale_tolerance", "0.08"),
    keyword("match_tolerance_pixels", "2.5"),
    keyword("maximum_drift_pixels", "256.0"),
    keyword("maximum_drift_fraction", "0.15"),
    keyword("minimum_matches", "6"),
    keyword("maximum_candidates", "384"),
    keyword("maximum_registration_rms", "2.0"),
    keyword("maximum_scale_deviation", "0.04"),
    keyword("maximum_rotation_degrees", "10.0"),
    keyword("minimum_overlap", "0.60"),
    keyword("minimum_normalization_gain", "0.25"),
    keyword("maximum_normalization_gain", "4.0"),
    keyword("minimum_integrated_fraction", "0.50"),
    keyword("demosaic", "\"vng\""),
};
constexpr ParameterSpec constructor_spec{"__new__", "StackOptions", constructor_parameters};

// The keyword that sets a field; the fields without one keep their document key.
std::string_view keyword_of(stacking::OptionField field) {
    using enum stacking::OptionField;
    // A field whose keyword differs from the last part of its document key needs its own case
    // here, or error messages will name a keyword the constructor does not accept.
    switch (field) {
        case tile_size: return "local_tile_size";
        case low_sigma: return "sigma_low";
        case high_sigma: return "sigma_high";
        case warmup_samples: return "rejection_warmup";
        case minimum_sigma: return "rejection_minimum_sigma";
        case maximum_registration_rms_pixels: return "maximum_registration_rms";
        case minimum_overlap_fraction: return "minimum_overlap";
        // The constructor has no keyword for these four, so the full document key is returned.
        case cosmetic_low_sigma:
        case cosmetic_high_sigma:
        case minimum_weight:
        case maximum_weight: return stacking::document_key(field);
        // Keeps what follows the last dot: a key "registration.maximum_stars" gives
        // "maximum_stars". Without a dot, rfind returns npos, npos + 1 wraps to 0, and the whole
        // key is kept. The result is a view into the key's text, not a copy.
        default: {
            const std::string_view key = stacking::document_key(field);
            return key.substr(key.rfind('.') + 1);
        }
    }
}

std::string refused_choice(std::string_view rule, std::string_view given) {
    return std::string(rule) + ", not " + base::debug_text(given);
}

// Every keyword is converted first, then the choice words are looked up, then the whole set is
// validated. A value of the wrong type is therefore reported before an unknown word, and an
// unknown word before a value that validation refuses.
PyResult<StackOptions> build_stack_options(PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(constructor_spec, args, kwargs));
    StackOptions options;  // the defaults of every keyword
    // These are references into options, so the assignments below fill the struct that is
    // returned.
    auto& registration = options.registration;
    auto& delta_sigma = options.rejection.delta_sigma;
    auto& acceptance = options.acceptance;
    // Held as text for now and looked up only after every other keyword has been converted.
    const std::string normalization = VANTU_TRY(bound.get_or("normalization", to_text, "global"));
    // The fallback is the field's current value, so an omitted keyword leaves the default as it
    // is; the numeric keywords below work the same way. The tile size is stored whatever the
    // normalization, even when the mode chosen has no tiles.
    options.normalization.tile_size =
        VANTU_TRY(bound.get_or("local_tile_size", to_u64, options.normalization.tile_size));
    const std::string rejection = VANTU_TRY(bound.get_or("rejection", to_text, "delta-sigma"));
    // The converter is given only the any_finite range; limits on the options are left to
    // validate_stack_options at the end.
    delta_sigma.low_sigma = VANTU_TRY(bound.get_or("sigma_low", to_f32_in(any_finite), delta_sigma.low_sigma));
    delta_sigma.high_sigma = VANTU_TRY(bound.get_or("sigma_high", to_f32_in(any_finite), delta_sigma.high_sigma));
    delta_sigma.warmup_samples = VANTU_TRY(bound.get_or("rejection_warmup", to_u32, delta_sigma.warmup_samples));
    delta_sigma.minimum_sigma = VANTU_TRY(bound.get_or("rejection_minimum_sigma", to_f32_in(any_finite), delta_sigma.minimum_sigma));
    registration.detection_sigma = VANTU_TRY(bound.get_or("detection_sigma", to_f32_in(any_finite), registration.detection_sigma));
    registration.maximum_stars = VANTU_TRY(bound.get_or("maximum_stars", to_u64, registration.maximum_stars));
    registration.triangle_stars = VANTU_TRY(bound.get_or("triangle_stars", to_u64, registration.triangle_stars));
    registration.descriptor_tolerance =
        VANTU_TRY(bound.get_or("descriptor_tolerance", to_f64_in(any_finite), registration.descriptor_tolerance));
    registration.scale_tolerance = VANTU_TRY(bound.get_or("scale_tolerance", to_f64_in(any_finite), registration.scale_tolerance));
    registration.match_tolerance_pixels =
        VANTU_TRY(bound.get_or("match_tolerance_pixels", to_f64_in(any_finite), registration.match_tolerance_pixels));
    registration.maximum_drift_pixels =
        VANTU_TRY(bound.get_or("maximum_drift_pixels", to_f64_in(any_finite), registration.maximum_drift_pixels));
    registration.maximum_drift_fraction =
        VANTU_TRY(bound.get_or("maximum_drift_fraction", to_f64_in(any_finite), registration.maximum_drift_fraction));
    registration.minimum_matches = VANTU_TRY(bound.get_or("minimum_matches", to_u64, registration.minimum_matches));
    registration.maximum_candidates =
        VANTU_TRY(bound.get_or("maximum_candidates", to_u64, registration.maximum_candidates));
    // The keyword is shorter than the field's name here, as with minimum_overlap below; keyword_of
    // holds the matching translation.
    acceptance.maximum_registration_rms_pixels =
        VANTU_TRY(bound.get_or("maximum_registration_rms", to_f64_in(any_finite), acceptance.maximum_registration_rms_pixels));
    acceptance.maximum_scale_deviation =
        VANTU_TRY(bound.get_or("maximum_scale_deviation", to_f64_in(any_finite), acceptance.maximum_scale_deviation));
    acceptance.maximum_rotation_degrees =
        VANTU_TRY(bound.get_or("maximum_rotation_degrees", to_f64_in(any_finite), acceptance.maximum_rotation_degrees));
    acceptance.minimum_overlap_fraction =
        VANTU_TRY(bound.get_or("minimum_overlap", to_f32_in(any_finite), acceptance.minimum_overlap_fraction));
    acceptance.minimum_normalization_gain =
        VANTU_TRY(bound.get_or("minimum_normalization_gain", to_f32_in(any_finite), acceptance.minimum_normalization_gain));
    acceptance.maximum_normalization_gain =
        VANTU_TRY(bound.get_or("maximum_normalization_gain", to_f32_in(any_finite), acceptance.maximum_normalization_gain));
    acceptance.minimum_integrated_fraction =
        VANTU_TRY(bound.get_or("minimum_integrated_fraction", to_f32_in(any_finite), acceptance.minimum_integrated_fraction));
    const std::string demosaic = VANTU_TRY(bound.get_or("demosaic", to_text, "vng"));

    // Of the three choice words this is looked up first, so when several are unknown, the demosaic
    // error is the one reported.
    const auto method = stacking::choice_named<stacking::DemosaicMethod>(stacking::demosaic_method_names, demosaic);
    if (!method)
        return py_error(ErrorKind::value, refused_choice("demosaic must be 'vng', 'mhc', or 'bilinear'", demosaic));
    options.demosaic = *method;
    // The underscore spelling is accepted as an alias and replaced only for the lookup. If the
    // lookup fails, the message still shows the word as the caller wrote it.
    const auto normalization_kind = stacking::choice_named<NormalizationKind>(
        stacking::normalization_kind_names, normalization == "local_background" ? "local-background" : normalization);
    if (!normalization_kind)
        return py_error(ErrorKind::value,
                        refused_choice("normalization must be 'none', 'global', 'local', or 'local-background'",
                                       normalization));
    options.normalization.kind = *normalization_kind;
    // Takes "delta_sigma" as another spelling of "delta-sigma", in the same way as the
    // normalization alias.
    const auto rejection_kind = stacking::choice_named<RejectionKind>(
        stacking::rejection_kind_names, rejection == "delta_sigma" ? "delta-sigma" : rejection);
    if (!rejection_kind)
        return py_error(ErrorKind::value, refused_choice("rejection must be 'none' or 'delta-sigma'", rejection));
    options.rejection.kind = *rejection_kind;

    // Runs last because it needs the complete set of options. Passing keyword_of lets its messages
    // use the Python keyword, such as sigma_low, in place of the engine's document key.
    const auto valid = stacking::validate_stack_options(options, keyword_of);
    if (!valid) return py_error(ErrorKind::value, valid.error().display());
    return options;
}

// Shows only the two modes and the two drift limits, so two objects that differ elsewhere can
// print the same text. The limits are rounded: 256 and 0.15 appear as 256.0 and 0.150.
PyResult<PyObject*> stack_options_repr(PyObject* self) {
    using stacking::choice_name;
    const StackOptions& o = reinterpret_cast<StackOptionsInstance*>(self)->value;
    std::string text = "StackOptions(normalization=\"";
    text += choice_name(stacking::normalization_kind_names, o.normalization.kind);
    text += "\", rejection=\"";
    text += choice_name(stacking::rejection_kind_names, o.rejection.kind);
    text += "\", maximum_drift_pixels=" + base::format_fixed(o.registration.maximum_drift_pixels, 1);
    text += ", maximum_drift_fraction=" + base::format_fixed(o.registration.maximum_drift_fraction, 3) + ")";
    return to_python(text);
}

// Gives the name from the engine's table, not the word passed in: an object built with
// "local_background" reads back as "local-background".
PyResult<PyObject*> normalization_name(const StackOptions& o) {
    return to_python(stacking::choice_name(stacking::normalization_kind_names, o.normalization.kind));
}

PyResult<PyObject*> local_tile_size(const StackOptions& o) {
    // Only the two local modes report a tile size. For the others the attribute is None, even if
    // the caller passed local_tile_size and the struct still holds it.
    const bool local =
        o.normalization.kind == NormalizationKind::Local || o.normalization.kind == NormalizationKind::LocalBackground;
    return to_python(local ? std::optional<std::uint64_t>(o.normalization.tile_size) : std::nullopt);
}

// As with normalization, the alias is not remembered: "delta_sigma" reads back as "delta-sigma".
PyResult<PyObject*> rejection_name(const StackOptions& o) {
    return to_python(stacking::choice_name(stacking::rejection_kind_names, o.rejection.kind));
}

PyResult<PyObject*> maximum_drift_pixels(const StackOptions& o) {
    return to_python(o.registration.maximum_drift_pixels);
}

PyResult<PyObject*> maximum_drift_fraction(const StackOptions& o) {
    return to_python(o.registration.maximum_drift_fraction);
}

PyResult<PyObject*> demosaic_name(const StackOptions& o) {
    return to_python(stacking::choice_name(stacking::demosaic_method_names, o.demosaic));
}

}  // namespace

ClassDefinition& stack_options_class() {
    using I = StackOptionsInstance;
    // Created once, on the first call, and shared by the constructor and by the type check in
    // stack_options_argument. The size, constructor, deallocator and getters must all be given the
    // same instance type, because they work on the same memory layout.
    static ClassDefinition definition{
        .name = "StackOptions",
        .doc_text = {},
        .constructor = &constructor_spec,
        .construct = &constructor_entry<I, build_stack_options>,
        .instance_size = sizeof(I),
        .deallocate = &deallocate_instance<I>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<stack_options_repr>)}},
        .methods = {},
        .getters = {computed_getter<I, normalization_name>("normalization"),
                    computed_getter<I, local_tile_size>("local_tile_size"),
                    computed_getter<I, rejection_name>("rejection"),
                    computed_getter<I, maximum_drift_pixels>("maximum_drift_pixels"),
                    computed_getter<I, maximum_drift_fraction>("maximum_drift_fraction"),
                    computed_getter<I, demosaic_name>(
                        "demosaic", "How Bayer frames are demosaiced: \"vng\", \"mhc\", or \"bilinear\".")},
    };
    return definition;
}

// A null pointer or None means the defaults, so callers need no separate case for an omitted
// argument. Anything else must pass the downcast to StackOptions, whose error is returned
// otherwise.
PyResult<StackOptions> stack_options_argument(PyObject* object) {
    if (object == nullptr || object == Py_None) return StackOptions{};
    // Returns a copy of the struct, so the caller can change or move its options without touching
    // the Python object.
    return VANTU_TRY(downcast<StackOptionsInstance>(stack_options_class(), object))->value;
}

}  // namespace vantu::python
