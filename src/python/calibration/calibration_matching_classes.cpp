/*
 * Defines the Python classes FrameSignature and MatchTolerances as wrappers around the calibration
 * values of the same names. A constructor call is bound against a parameter table, and a build
 * function converts the arguments by name into a C++ value for the new instance. The static class
 * definitions join that constructor with the deallocator and the attributes Python can read. Going
 * the other way, the two argument functions check a Python object against its definition and copy
 * the value out, which is how other entries receive signatures and tolerances.
 */
#include "python/calibration/calibration_matching_classes.hpp"

#include <optional>
#include <string>

#include "base/float_text.hpp"
#include "base/quoted_text.hpp"
#include "base/result.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/converters.hpp"

namespace vantu::python {
namespace {

using calibration::FrameSignature;
using calibration::MatchTolerances;

// build_signature asks for these arguments by the same strings, so a name changed here has to
// change there too, and in the getter list if the attribute is to keep matching the constructor
// keyword.
constexpr Parameter signature_parameters[] = {
    {"camera", "None"},         {"telescope", "None"},       {"width", "None"},
    {"height", "None"},         {"channels", "None"},        {"binning_x", "None"},
    {"binning_y", "None"},      {"gain", "None"},            {"offset", "None"},
    {"readout_mode", "None"},   {"bayer_pattern", "None"},   {"filter", "None"},
    {"focal_length_mm", "None"}, {"rotation_deg", "None"},   {"exposure_seconds", "None"},
    {"camera_temp_c", "None"},  {"captured_at_unix", "None"},
};
constexpr ParameterSpec signature_constructor{"__new__", "FrameSignature", signature_parameters};

// An argument left out or given as None leaves its field empty, which is how an unknown reading is
// represented. The first argument that does not convert ends the call with its error, so no partly
// filled signature gets out.
PyResult<FrameSignature> build_signature(PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(signature_constructor, args, kwargs));
    FrameSignature s;
    s.camera = VANTU_TRY(bound.get_optional("camera", to_text));
    s.telescope = VANTU_TRY(bound.get_optional("telescope", to_text));
    s.width = VANTU_TRY(bound.get_optional("width", to_i64));
    s.height = VANTU_TRY(bound.get_optional("height", to_i64));
    s.channels = VANTU_TRY(bound.get_optional("channels", to_i64));
    s.binning_x = VANTU_TRY(bound.get_optional("binning_x", to_i64));
    s.binning_y = VANTU_TRY(bound.get_optional("binning_y", to_i64));
    s.gain = VANTU_TRY(bound.get_optional("gain", to_i64));
    s.offset = VANTU_TRY(bound.get_optional("offset", to_i64));
    s.readout_mode = VANTU_TRY(bound.get_optional("readout_mode", to_i64));
    s.bayer_pattern = VANTU_TRY(bound.get_optional("bayer_pattern", to_text));
    s.filter = VANTU_TRY(bound.get_optional("filter", to_text));
    s.focal_length_mm = VANTU_TRY(bound.get_optional("focal_length_mm", to_f64));
    s.rotation_deg = VANTU_TRY(bound.get_optional("rotation_deg", to_f64));
    s.exposure_seconds = VANTU_TRY(bound.get_optional("exposure_seconds", to_f64));
    s.camera_temp_c = VANTU_TRY(bound.get_optional("camera_temp_c", to_f64));
    s.captured_at_unix = VANTU_TRY(bound.get_optional("captured_at_unix", to_i64));
    return s;
}

// An absent value prints as a bare None, whichever overload is chosen, while present text goes
// through debug_text first.
std::string repr_field(const std::optional<std::string>& text) { return text ? base::debug_text(*text) : "None"; }
std::string repr_field(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "None"; }
std::string repr_field(const std::optional<double>& value) {
    return value ? base::format_shortest_plain(*value) : "None";
}

// Python calls this slot with an instance of the class, which is what makes the cast valid. The
// text is for reading and cannot be pasted back as a constructor call, because size and binning
// each merge two fields under a name the constructor does not have. Either half may be unknown on
// its own: a width of 6248 without a height prints as size=6248xNone.
PyResult<PyObject*> signature_repr(PyObject* self) {
    const FrameSignature& s = reinterpret_cast<FrameSignatureInstance*>(self)->value;
    return to_python("FrameSignature(camera=" + repr_field(s.camera) + ", telescope=" + repr_field(s.telescope) +
                     ", filter=" + repr_field(s.filter) + ", size=" + repr_field(s.width) + "x" +
                     repr_field(s.height) + ", channels=" + repr_field(s.channels) + ", binning=" +
                     repr_field(s.binning_x) + "x" + repr_field(s.binning_y) + ", gain=" + repr_field(s.gain) +
                     ", offset=" + repr_field(s.offset) + ", readout_mode=" + repr_field(s.readout_mode) +
                     ", bayer_pattern=" + repr_field(s.bayer_pattern) + ", focal_length_mm=" +
                     repr_field(s.focal_length_mm) + ", rotation_deg=" + repr_field(s.rotation_deg) +
                     ", exposure_seconds=" + repr_field(s.exposure_seconds) + ", camera_temp_c=" +
                     repr_field(s.camera_temp_c) + ", captured_at_unix=" + repr_field(s.captured_at_unix) + ")");
}

constexpr Parameter tolerances_parameters[] = {
    {"exposure_seconds", "None"}, {"exposure_fraction", "None"}, {"dark_temperature_c", "None"},
    {"master_temperature_c", "None"}, {"rotation_deg", "None"},  {"focal_length_mm", "None"},
    {"flat_session_seconds", "None"},
};
constexpr ParameterSpec tolerances_constructor{"__new__", "MatchTolerances", tolerances_parameters};

// The fallbacks come from a default-built MatchTolerances, so the numbers are kept in that type
// alone and are not repeated here. MatchTolerances(rotation_deg=5) changes one limit and leaves
// the other six at their defaults. Only a missing value falls back: an explicit 0 is a value and
// stays 0.
PyResult<MatchTolerances> build_tolerances(PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(tolerances_constructor, args, kwargs));
    const MatchTolerances defaults;
    MatchTolerances t;
    t.exposure_seconds = VANTU_TRY(bound.get_optional("exposure_seconds", to_f64)).value_or(defaults.exposure_seconds);
    t.exposure_fraction = VANTU_TRY(bound.get_optional("exposure_fraction", to_f64)).value_or(defaults.exposure_fraction);
    t.dark_temperature_c =
        VANTU_TRY(bound.get_optional("dark_temperature_c", to_f64)).value_or(defaults.dark_temperature_c);
    t.master_temperature_c =
        VANTU_TRY(bound.get_optional("master_temperature_c", to_f64)).value_or(defaults.master_temperature_c);
    t.rotation_deg = VANTU_TRY(bound.get_optional("rotation_deg", to_f64)).value_or(defaults.rotation_deg);
    t.focal_length_mm = VANTU_TRY(bound.get_optional("focal_length_mm", to_f64)).value_or(defaults.focal_length_mm);
    // The one whole-number tolerance: it is read as an unsigned 64-bit integer, where the others
    // are doubles.
    t.flat_session_seconds =
        VANTU_TRY(bound.get_optional("flat_session_seconds", to_u64)).value_or(defaults.flat_session_seconds);
    return t;
}

// The member pointer is a template argument, so each field gets a getter instantiation of its own.
// Nothing ties the name to the member, so a mismatched pair would compile and show the wrong
// field.
template <auto Member>
GetterDefinition signature_field(const char* name) {
    return field_getter<FrameSignatureInstance, Member>(name);
}

}  // namespace

// Built on the first call and the same object ever after. Registration, the type check in
// frame_signature_argument and the creation of result objects must all refer to this one
// definition, which is why it is handed out by reference. The designated initializers have to
// follow the declaration order of ClassDefinition's members.
ClassDefinition& frame_signature_class() {
    static ClassDefinition definition{
        .name = "FrameSignature",
        .doc_text =
            "What a frame was shot with, as far as matching cares.\n\n"
            "Every field is optional. A missing value on the *candidate* side\n"
            "disqualifies it and a missing value on the *reference* side accepts\n"
            "whatever it is offered: a light that does not record its gain cannot rule\n"
            "anything out, while a calibration frame that does not record its gain\n"
            "cannot prove it belongs. Rotation is the exception \u2014 unknown on either\n"
            "side matches, because treating a missing angle as a mismatch would strip\n"
            "flats from every frame shot before anyone recorded one.",
        .constructor = &signature_constructor,
        .construct = &constructor_entry<FrameSignatureInstance, build_signature>,
        .instance_size = sizeof(FrameSignatureInstance),
        .deallocate = &deallocate_instance<FrameSignatureInstance>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<signature_repr>)}},
        .methods = {},
        .getters = {signature_field<&FrameSignature::camera>("camera"),
                    signature_field<&FrameSignature::telescope>("telescope"),
                    signature_field<&FrameSignature::width>("width"),
                    signature_field<&FrameSignature::height>("height"),
                    signature_field<&FrameSignature::channels>("channels"),
                    signature_field<&FrameSignature::binning_x>("binning_x"),
                    signature_field<&FrameSignature::binning_y>("binning_y"),
                    signature_field<&FrameSignature::gain>("gain"),
                    signature_field<&FrameSignature::offset>("offset"),
                    signature_field<&FrameSignature::readout_mode>("readout_mode"),
                    signature_field<&FrameSignature::bayer_pattern>("bayer_pattern"),
                    signature_field<&FrameSignature::filter>("filter"),
                    signature_field<&FrameSignature::focal_length_mm>("focal_length_mm"),
                    signature_field<&FrameSignature::rotation_deg>("rotation_deg"),
                    signature_field<&FrameSignature::exposure_seconds>("exposure_seconds"),
                    signature_field<&FrameSignature::camera_temp_c>("camera_temp_c"),
                    signature_field<&FrameSignature::captured_at_unix>("captured_at_unix")},
    };
    return definition;
}

// The tolerances are plain numbers with no unknown state, so they are listed as direct members of
// the instance, where the optional fields of a signature need getters. There is no repr slot, so
// instances print in the form they inherit.
ClassDefinition& match_tolerances_class() {
    static ClassDefinition definition{
        .name = "MatchTolerances",
        .doc_text = "How close two readings have to be to count as the same.",
        .constructor = &tolerances_constructor,
        .construct = &constructor_entry<MatchTolerancesInstance, build_tolerances>,
        .instance_size = sizeof(MatchTolerancesInstance),
        .deallocate = &deallocate_instance<MatchTolerancesInstance>,
        .special_slots = {},
        .methods = {},
        .getters = {},
        .members = {VANTU_FIELD_MEMBER(MatchTolerancesInstance, exposure_seconds, nullptr),
                    VANTU_FIELD_MEMBER(MatchTolerancesInstance, exposure_fraction, nullptr),
                    VANTU_FIELD_MEMBER(MatchTolerancesInstance, dark_temperature_c, nullptr),
                    VANTU_FIELD_MEMBER(MatchTolerancesInstance, master_temperature_c, nullptr),
                    VANTU_FIELD_MEMBER(MatchTolerancesInstance, rotation_deg, nullptr),
                    VANTU_FIELD_MEMBER(MatchTolerancesInstance, focal_length_mm, nullptr),
                    VANTU_FIELD_MEMBER(MatchTolerancesInstance, flat_session_seconds, nullptr)},
    };
    return definition;
}

// Has the form that bound.get and to_list expect of a converter. The type check comes before the
// value is read, and an object of another type ends in downcast's error. The result does not
// depend on the Python object, so it stays valid after that object is gone.
PyResult<FrameSignature> frame_signature_argument(PyObject* object) {
    return VANTU_TRY(downcast<FrameSignatureInstance>(frame_signature_class(), object))->value;
}

PyResult<MatchTolerances> match_tolerances_argument(PyObject* object) {
    return VANTU_TRY(downcast<MatchTolerancesInstance>(match_tolerances_class(), object))->value;
}

}  // namespace vantu::python
