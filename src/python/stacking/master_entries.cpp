/*
 * Turns a Python call for a bias, dark or flat master into one build and one written file. The
 * three entries pass their own spec and kind through the same path: convert_arguments fills a
 * MasterArguments, build_master_entry checks the paths, and build_and_write loads the helper
 * masters, builds and writes. The engine side reports StackError, which becomes a Python exception
 * only back in build_master_entry. The warning about inputs set aside comes after the file is
 * written and before the result object is made.
 */
#include "python/stacking/master_entries.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/stacking/master_result_class.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/stacking/stack_error_conversion.hpp"
#include "python/stacking/output_target_check.hpp"
#include "python/stacking/stacking_path_rules.hpp"
#include "python/binding/user_warning.hpp"
#include "stacking/calibration_masters/master_loading.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/masters/master_build.hpp"
#include "stacking/masters/master_header.hpp"
#include "stacking/output/stack_image_file.hpp"

namespace vantu::python {
namespace {

using stacking::MasterKind;
using stacking::StackError;

// convert_arguments searches these lists by name, so a parameter listed here under a name it knows
// is converted with no other change. The sigma defaults are repeated there as numbers.
constexpr Parameter bias_parameters[] = {
    {"images"}, {"output"}, keyword("sigma_low", "3.0"), keyword("sigma_high", "3.0"), keyword("cancel", "None"),
};
constexpr Parameter dark_parameters[] = {
    {"images"},
    {"output"},
    keyword("bias", "None"),
    keyword("exposure_seconds", "None"),
    keyword("sigma_low", "3.0"),
    keyword("sigma_high", "3.0"),
    keyword("cancel", "None"),
};
// The presence of dark_flat also stands for dark_flat_exposure_seconds in convert_arguments, so a
// spec must list both or neither.
constexpr Parameter flat_parameters[] = {
    {"images"},
    {"output"},
    keyword("bias", "None"),
    keyword("dark_flat", "None"),
    keyword("dark_flat_exposure_seconds", "None"),
    keyword("exposure_seconds", "None"),
    keyword("sigma_low", "3.0"),
    keyword("sigma_high", "3.0"),
    keyword("cancel", "None"),
};
constexpr ParameterSpec bias_spec{"build_bias", {}, bias_parameters};
constexpr ParameterSpec dark_spec{"build_dark", {}, dark_parameters};
constexpr ParameterSpec flat_spec{"build_flat", {}, flat_parameters};

// The arguments of the three entries; what an entry does not take stays absent.
struct MasterArguments {
    std::vector<std::filesystem::path> images;
    std::filesystem::path output;
    std::optional<std::filesystem::path> bias;
    std::optional<std::filesystem::path> dark_flat;
    // Goes with the dark_flat file, unlike exposure_seconds, which is passed to the build itself.
    std::optional<double> dark_flat_exposure_seconds;
    std::optional<double> exposure_seconds;
    float sigma_low = 3.0f;
    float sigma_high = 3.0f;
    // Null only until convert_arguments stores the callable, or Py_None when none was given.
    PyObject* cancel = nullptr;  // borrowed from the call
};

// Converts in signature order; the spec tells which parameters the entry has.
PyResult<MasterArguments> convert_arguments(const ParameterSpec& spec, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(spec, args, kwargs));
    // Guards the lookups below, so that a name is asked of the bound arguments only if the spec
    // declares it. For build_bias, the bias, dark flat and exposure fields stay empty.
    const auto has = [&](std::string_view name) {
        for (const Parameter& parameter : spec.parameters)
            if (parameter.name == name) return true;
        return false;
    };
    MasterArguments arguments;
    arguments.images = VANTU_TRY(bound.get("images", to_path_list));
    arguments.output = VANTU_TRY(bound.get("output", to_path));
    if (has("bias")) arguments.bias = VANTU_TRY(bound.get_optional("bias", to_path));
    if (has("dark_flat")) {
        arguments.dark_flat = VANTU_TRY(bound.get_optional("dark_flat", to_path));
        // The two exposures have different ranges: this one need only be finite, while
        // exposure_seconds below must be positive.
        arguments.dark_flat_exposure_seconds = VANTU_TRY(bound.get_optional("dark_flat_exposure_seconds", to_f64_in(any_finite)));
    }
    if (has("exposure_seconds")) arguments.exposure_seconds = VANTU_TRY(bound.get_optional("exposure_seconds", to_f64_in(positive)));
    // The range is checked during conversion, so the first bad argument in signature order is the
    // one reported: a negative sigma_low is refused before a cancel that cannot be called.
    arguments.sigma_low = VANTU_TRY(bound.get_or("sigma_low", to_f32_in(positive), 3.0f));
    arguments.sigma_high = VANTU_TRY(bound.get_or("sigma_high", to_f32_in(positive), 3.0f));
    // The pointer outlives the bound arguments, which end with this function. It stays valid
    // because the caller's args and kwargs hold the object until the entry returns.
    arguments.cancel = VANTU_TRY(bound.get_optional("cancel", to_callable)).value_or(Py_None);
    return arguments;
}

// The kind check comes before the image is handed on, so a frame that fails it never reaches the
// build.
std::expected<stacking::StackImage, StackError> load_bias(const std::filesystem::path& path) {
    stacking::SourceFrame frame = VANTU_TRY(stacking::open_stack_frame(path));
    VANTU_TRY(stacking::check_master_kind(frame, "BIAS"));
    // A member of a local is not moved on its own, so without std::move the whole image would be
    // copied.
    return std::move(frame.image);
}

// The dark flat is loaded as a master dark, and the caller's exposure, if there is one, goes along
// with it.
std::expected<stacking::MasterDarkEntry, StackError> load_dark_flat(const std::filesystem::path& path,
                                                                    std::optional<double> exposure_seconds) {
    stacking::SourceFrame frame = VANTU_TRY(stacking::open_stack_frame(path));
    return stacking::load_master_dark(std::move(frame), exposure_seconds);
}

MasterResultRecord result_record(const std::filesystem::path& output, const stacking::MasterResult& result) {
    // The values are matched to the record's fields by position. Several neighbours share a type,
    // so swapping width and height, or two sample counts, would still compile and report wrong
    // numbers. The two empty lists at the end are filled below.
    MasterResultRecord record{output,
                              std::string(stacking::master_kind_name(result.kind)),
                              result.image.width(),
                              result.image.height(),
                              result.image.channels(),
                              result.input_frames,
                              result.accepted_samples,
                              result.rejected_samples,
                              result.fallback_pixels,
                              result.bias_subtracted,
                              result.dark_subtracted,
                              result.normalized,
                              result.exposure_seconds,
                              {},
                              {}};
    // Both lists keep the engine's order, which is what lets a caller match an entry to its input.
    for (const stacking::MasterInputStatistics& input : result.input_statistics)
        record.input_statistics.emplace_back(input.accepted, input.rejected);
    for (const stacking::RejectedMasterInput& input : result.rejected_inputs)
        record.rejected_inputs.emplace_back(input.path, input.reason);
    return record;
}

// One warning for a master built without some of its inputs, which a caller reading only
// the file would not see.
PyResult<void> warn_of_inputs_set_aside(const MasterResultRecord& record, std::size_t given) {
    // With 20 frames given and 2 left out, the text reads "set aside 2 of 20 calibration frames"
    // and ends with the reason for the first one; the paths are found in rejected_inputs.
    if (record.rejected_inputs.empty()) return {};
    return warn_user("set aside " + std::to_string(record.rejected_inputs.size()) + " of " + std::to_string(given) +
                     " calibration frames, listed in rejected_inputs; the first: " +
                     record.rejected_inputs.front().second);
}

// Loads the masters, builds, and writes the master with its header; nothing is written
// after a failure. The last poll comes after the file is written and just before it replaces
// the destination, so a stop or Ctrl-C before that rename leaves an older master as it was.
std::expected<MasterResultRecord, StackError> build_and_write(const MasterArguments& arguments, MasterKind kind,
                                                              base::CancelPoll& cancel) {
    stacking::MasterBuildRequest request;
    request.exposure_seconds = arguments.exposure_seconds;
    // A helper master that fails to load ends the call here, before any calibration frame is
    // combined.
    if (arguments.bias) request.bias = VANTU_TRY(load_bias(*arguments.bias));
    // Only build_flat can supply a dark flat, so for the other two kinds request.dark is left as
    // it was constructed.
    if (arguments.dark_flat)
        request.dark = VANTU_TRY(load_dark_flat(*arguments.dark_flat, arguments.dark_flat_exposure_seconds));
    request.sigma_low = arguments.sigma_low;
    request.sigma_high = arguments.sigma_high;
    request.cancel = &cancel;
    const stacking::MasterResult result =
        VANTU_TRY(stacking::build_master_frame(arguments.images, kind, std::move(request)));
    // The same poll serves the build and the write, so a cancel can still take effect after the
    // combining is done.
    VANTU_TRY(stacking::write_stack_image_file(arguments.output, stacking::StackOutputKind::master, result.image,
                                               stacking::master_header_cards(result), &cancel));
    return result_record(arguments.output, result);
}

PyResult<PyObject*> build_master_entry(const MasterArguments& arguments, MasterKind kind) {
    // The helper masters join the images in one list, so both path checks cover them too: 10
    // images with a bias and a dark flat make 12 paths. The copy leaves arguments.images at 10,
    // the number the warning counts against.
    std::vector<std::filesystem::path> inputs = arguments.images;
    if (arguments.bias) inputs.push_back(*arguments.bias);
    if (arguments.dark_flat) inputs.push_back(*arguments.dark_flat);
    // Both checks run before the engine opens a frame, so a path mistake is reported without the
    // cost of a build.
    VANTU_TRY(check_stack_output_target("output", arguments.output, stacking::StackOutputKind::master,
                                        {inputs, stacking::ProtectedInputs::Role::frames}));
    VANTU_TRY(reject_duplicate_inputs(inputs));

    CallbackErrorSlot slot;
    PythonCancelPoll cancel(arguments.cancel, slot, PythonCancelPoll::Kept::last);
    // A Python error from the run returns at once through VANTU_TRY; built then still holds either
    // the record or the engine's StackError.
    auto built = VANTU_TRY(run_with_callbacks(slot, [&] { return build_and_write(arguments, kind, cancel); }));
    if (!built) return std::unexpected(stack_error_to_pyerr(built.error()));
    // The master is already on disk here. If the warning comes back as an error, the call fails
    // but the new file remains. It must also run before the record is moved into the result
    // object.
    VANTU_TRY(warn_of_inputs_set_aside(*built, arguments.images.size()));
    return create_class_object<MasterResultInstance>(master_result_class(), std::move(*built));
}

// The unnamed first parameter is the receiver, which a module function has no use for.
PyResult<PyObject*> build_bias(PyObject*, PyObject* args, PyObject* kwargs) {
    const MasterArguments arguments = VANTU_TRY(convert_arguments(bias_spec, args, kwargs));
    return build_master_entry(arguments, MasterKind::Bias);
}

PyResult<PyObject*> build_dark(PyObject*, PyObject* args, PyObject* kwargs) {
    const MasterArguments arguments = VANTU_TRY(convert_arguments(dark_spec, args, kwargs));
    return build_master_entry(arguments, MasterKind::Dark);
}

PyResult<PyObject*> build_flat(PyObject*, PyObject* args, PyObject* kwargs) {
    const MasterArguments arguments = VANTU_TRY(convert_arguments(flat_spec, args, kwargs));
    // Tests dark_flat and its exposure as a pair before any path is checked. The other entries
    // take neither argument, so they have no such step.
    VANTU_TRY(require_master_for_exposure(arguments.dark_flat.has_value(),
                                          arguments.dark_flat_exposure_seconds.has_value(), "dark_flat"));
    return build_master_entry(arguments, MasterKind::Flat);
}

}  // namespace

// The definition is a local static made on first use, so the reference stays valid for later
// callers, and the spec it points to is a namespace constant. The two functions below follow the
// same pattern.
FunctionDefinition& build_bias_function() {
    static FunctionDefinition definition{&bias_spec, {}, {}, keywords_method<build_bias>()};
    return definition;
}

FunctionDefinition& build_dark_function() {
    static FunctionDefinition definition{&dark_spec, {}, {}, keywords_method<build_dark>()};
    return definition;
}

FunctionDefinition& build_flat_function() {
    static FunctionDefinition definition{&flat_spec, {}, {}, keywords_method<build_flat>()};
    return definition;
}

}  // namespace vantu::python
