// Test-only entries of master building, reaching what the public entries never request
// (dark level screening, flat star masks, progress, impulse filtering) and the path rules:
//   build_master_frame(paths, kind, *, exposure_seconds, bias, dark, dark_exposure_seconds,
//     dark_level_screening, star_mask, sigma_low, sigma_high, impulse_filter, stop_after_polls,
//     output) -> dict of the MasterResult fields, "image" (float32 array), "progress" (list of
//     (done, total, stage)) and "polls"; kind "bias", "dark" or "flat"; bias and dark are master
//     files; star_mask (saturation_ceiling or None, required_coverage, detection_sigma,
//     halo_radius_multiplier, minimum_radius); impulse_filter (low_sigma, high_sigma); the
//     cancel poll answers true from poll number stop_after_polls on; with output the master is
//     written with its header
//   flat_star_mask(raw, calibrated, ceiling, halo_radius_multiplier, minimum_radius,
//     detection_sigma) -> (masked array, discs [(x, y, radius)], isolated [(pixel, samples)],
//     unmasked saturated samples); no saturated regions are sought when ceiling is None
//   saturation_ceiling(path, explicit=None) -> float or None, from the frame file's header
//   flat_tile_length(samples, inputs) -> int
//   same_file_path(a, b) -> bool; canonical_path_or_given(path) -> str
//   reject_duplicate_inputs(paths) -> None, or the entries' ValueError
// A StackError raises ValueError with its display text.
#include <Python.h>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "bayer_layout_objects.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/parameters.hpp"
#include "python/stacking/stacking_path_rules.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/calibration_masters/master_loading.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/masters/flat_integration.hpp"
#include "stacking/masters/flat_star_masks.hpp"
#include "stacking/masters/master_build.hpp"
#include "stacking/masters/master_header.hpp"
#include "stacking/output/stack_image_file.hpp"
#include "stacking/path_identity.hpp"
#include "stacking_arguments.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using stacking::StackError;

// Answers true from poll number `stop_after` on (1-based); counts every poll.
class CountingPoll final : public base::CancelPoll {
public:
    // With no number given, every poll answers false and the object only counts.
    explicit CountingPoll(std::optional<std::uint64_t> stop_after) : stop_after_(stop_after) {}
    bool should_stop() override {
        // The increment and the read are one atomic step, so polls from several threads get
        // distinct numbers. The count starts at 0 and the first poll is number 1: a limit of 3
        // answers false, false, true and true from then on, while limits of 0 and 1 both stop at
        // the first poll.
        const std::uint64_t number = ++polls_;
        return stop_after_ && number >= *stop_after_;
    }
    std::uint64_t polls() const { return polls_; }

private:
    // Held as an optional so that "no limit" stays distinct from a limit of 0, which stops at
    // once.
    std::optional<std::uint64_t> stop_after_;
    std::atomic<std::uint64_t> polls_ = 0;
};

// Converter for the "kind" argument, passed to bound.get. The comparison is exact, so "Dark" or an
// empty string falls through to the value error that quotes the text.
PyResult<stacking::MasterKind> kind_of(PyObject* object) {
    const std::string text = VANTU_TRY(to_text(object));
    if (text == "bias") return stacking::MasterKind::Bias;
    if (text == "dark") return stacking::MasterKind::Dark;
    if (text == "flat") return stacking::MasterKind::Flat;
    return py_error(ErrorKind::value, "unknown master kind " + text);
}

// Converter for the star_mask sequence, read by position: 0 ceiling, 1 coverage, 2 detection
// sigma, 3 halo multiplier, 4 minimum radius. The order is the contract with the Python tests, so
// a new option belongs at the end. Items past the fifth are not looked at.
PyResult<stacking::FlatStarMaskOptions> star_mask_of(PyObject* object) {
    stacking::FlatStarMaskOptions options;
    const PyRef ceiling = VANTU_TRY(item(object, 0));
    // None leaves the optional ceiling unset, which is different from a ceiling of 0.
    if (ceiling.get() != Py_None) options.saturation_ceiling = VANTU_TRY(to_f32(ceiling.get()));
    options.required_coverage = VANTU_TRY(item_as(object, 1, to_u64));
    options.detection_sigma = VANTU_TRY(item_as(object, 2, to_f32));
    options.halo_radius_multiplier = VANTU_TRY(item_as(object, 3, to_f32));
    options.minimum_radius = VANTU_TRY(item_as(object, 4, to_f32));
    return options;
}

// Position 0 is the low sigma and position 1 the high one; they fill the options struct in that
// same order.
PyResult<stacking::ImpulseFilterOptions> impulse_filter_of(PyObject* object) {
    return stacking::ImpulseFilterOptions{VANTU_TRY(item_as(object, 0, to_f32)), VANTU_TRY(item_as(object, 1, to_f32))};
}

// Opens the calibration masters and stores them in the request, which is passed in and handed back
// by value. It runs while the interpreter lock is released, so it takes C++ paths and reports a
// StackError, with no Python object or Python error involved. The first failure ends it, bias
// before dark.
std::expected<stacking::MasterBuildRequest, StackError> load_masters(stacking::MasterBuildRequest request,
                                                                    const std::optional<std::filesystem::path>& bias,
                                                                    const std::optional<std::filesystem::path>& dark,
                                                                    std::optional<double> dark_exposure_seconds) {
    if (bias) {
        stacking::SourceFrame frame = VANTU_TRY(stacking::open_stack_frame(*bias));
        // The kind is checked while the frame is still whole; the next line moves its image out,
        // after which the frame must not be used as a source.
        VANTU_TRY(stacking::check_master_kind(frame, "BIAS"));
        request.bias = std::move(frame.image);
    }
    // The dark exposure goes along to the loader here and has no effect when no dark path is
    // given.
    if (dark)
        request.dark = VANTU_TRY(stacking::load_master_dark(VANTU_TRY(stacking::open_stack_frame(*dark)),
                                                            dark_exposure_seconds));
    return request;
}

// Needs the interpreter lock, as it creates Python objects throughout. The result comes in by
// value because its image samples are moved into the returned array at the end.
PyResult<PyObject*> result_dict(stacking::MasterResult result, const std::vector<PyRef>& progress, std::uint64_t polls) {
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    // Takes over the new reference in value. PyDict_SetItemString adds a reference of its own, so
    // held has to drop this one or each entry would leak. A failed conversion arrives as the error
    // side of value and is passed on before the dict is touched.
    const auto set = [&](const char* key, PyResult<PyObject*> value) -> PyResult<void> {
        PyRef held = PyRef::steal(VANTU_TRY(std::move(value)));
        if (PyDict_SetItemString(dict.get(), key, held.get()) < 0) return fetched_py_error();
        return {};
    };
    // Each input becomes a plain (accepted, rejected, masked) tuple, in the order of the result's
    // input_statistics; tests read the numbers by position.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> statistics;
    for (const auto& input : result.input_statistics) statistics.emplace_back(input.accepted, input.rejected, input.masked);
    std::vector<std::pair<std::string, std::string>> rejected;
    for (const auto& input : result.rejected_inputs) rejected.emplace_back(input.path.native(), input.reason);
    VANTU_TRY(set("exposure_seconds", to_python(result.exposure_seconds)));
    VANTU_TRY(set("input_statistics", to_python(statistics)));
    VANTU_TRY(set("rejected_inputs", to_python(rejected)));
    VANTU_TRY(set("masked_samples", to_python(result.masked_samples)));
    VANTU_TRY(set("masked_pixels", to_python(result.masked_pixels)));
    VANTU_TRY(set("minimum_coverage", to_python(result.minimum_coverage)));
    VANTU_TRY(set("maximum_coverage", to_python(result.maximum_coverage)));
    VANTU_TRY(set("low_coverage_samples", to_python(result.low_coverage_samples)));
    VANTU_TRY(set("unmasked_saturated_samples", to_python(result.unmasked_saturated_samples)));
    VANTU_TRY(set("unknown_saturation_inputs", to_python(result.unknown_saturation_inputs)));
    VANTU_TRY(set("bayer", checked_new(bayer_layout_tuple(result.bayer))));
    VANTU_TRY(set("input_frames", to_python(result.input_frames)));
    VANTU_TRY(set("accepted_samples", to_python(result.accepted_samples)));
    VANTU_TRY(set("rejected_samples", to_python(result.rejected_samples)));
    VANTU_TRY(set("fallback_pixels", to_python(result.fallback_pixels)));
    VANTU_TRY(set("impulse_corrections", to_python(result.impulse_corrections)));
    VANTU_TRY(set("bias_subtracted", to_python(result.bias_subtracted)));
    VANTU_TRY(set("dark_subtracted", to_python(result.dark_subtracted)));
    VANTU_TRY(set("normalized", to_python(result.normalized)));
    VANTU_TRY(set("rejection_method", to_python(stacking::master_rejection_name(result.rejection_method))));
    PyRef progress_list = PyRef::steal(checked_new(PyList_New(0)));
    for (const PyRef& event : progress)
        if (PyList_Append(progress_list.get(), event.get()) < 0) return fetched_py_error();
    // set consumes one reference and progress_list still owns another, so a second one is made by
    // borrowing and releasing. Handing over progress_list's own pointer would drop the same
    // reference twice.
    VANTU_TRY(set("progress", PyRef::borrow(progress_list.get()).release()));
    VANTU_TRY(set("polls", to_python(polls)));
    // The dimensions are read into locals first, because the next statement moves the samples out
    // of the image.
    const std::size_t width = result.image.width(), height = result.image.height(), channels = result.image.channels();
    VANTU_TRY(set("image", image_to_ndarray(width, height, channels, std::move(result.image).take_samples())));
    return dict.release();
}

// The names must match the strings used with bound in build_master_frame. The default texts stand
// apart from the values really applied there, so changing the "3.0" of a sigma also means changing
// the 3.0f passed to get_or.
constexpr Parameter build_parameters[] = {
    {"paths"},
    {"kind"},
    keyword("exposure_seconds", "None"),
    keyword("bias", "None"),
    keyword("dark", "None"),
    keyword("dark_exposure_seconds", "None"),
    keyword("dark_level_screening", "None"),
    keyword("star_mask", "None"),
    keyword("sigma_low", "3.0"),
    keyword("sigma_high", "3.0"),
    keyword("impulse_filter", "None"),
    keyword("stop_after_polls", "None"),
    keyword("output", "None"),
};
constexpr ParameterSpec build_spec{"build_master_frame", "", build_parameters};

// Works in three phases: convert all arguments to C++ values with the interpreter lock held, load,
// build and write with it released, then turn the outcome into Python objects with it held again.
// Argument errors therefore surface before any master file is opened.
PyResult<PyObject*> build_master_frame(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(build_spec, args, kwargs));
    const auto paths = VANTU_TRY(bound.get("paths", to_list(to_path)));
    const auto kind = VANTU_TRY(bound.get("kind", kind_of));
    stacking::MasterBuildRequest request;
    request.exposure_seconds = VANTU_TRY(bound.get_optional("exposure_seconds", to_f64));
    const auto bias = VANTU_TRY(bound.get_optional("bias", to_path));
    const auto dark = VANTU_TRY(bound.get_optional("dark", to_path));
    const auto dark_exposure = VANTU_TRY(bound.get_optional("dark_exposure_seconds", to_f64));
    request.dark_level_screening = VANTU_TRY(bound.get_optional("dark_level_screening", to_f32));
    request.star_mask = VANTU_TRY(bound.get_optional("star_mask", star_mask_of));
    request.sigma_low = VANTU_TRY(bound.get_or("sigma_low", to_f32, 3.0f));
    request.sigma_high = VANTU_TRY(bound.get_or("sigma_high", to_f32, 3.0f));
    request.impulse_filter = VANTU_TRY(bound.get_optional("impulse_filter", impulse_filter_of));
    // The request keeps only a pointer to this poll, so it is declared outside the block below and
    // outlives the build. Its count is still needed when the result dict is made.
    CountingPoll poll(VANTU_TRY(bound.get_optional("stop_after_polls", to_u64)));
    const auto output = VANTU_TRY(bound.get_optional("output", to_path));
    request.cancel = &poll;
    // Progress is collected as plain integers because the callback runs without the interpreter
    // lock, where creating Python tuples is not allowed. The conversion waits until the lock is
    // back.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint8_t>> events;
    // The lambda captures events by reference and appends without a mutex, so it relies on
    // progress calls that do not overlap.
    request.progress = [&](std::uint64_t done, std::uint64_t total, stacking::MasterStage stage) {
        events.emplace_back(done, total, static_cast<std::uint8_t>(stage));
    };
    // An expected has to hold something before the block assigns it; starting from an error avoids
    // constructing a MasterResult just to overwrite it.
    std::expected<stacking::MasterResult, StackError> built = std::unexpected(StackError::cancelled());
    {
        // The braces set how long the lock stays released. Everything up to the closing brace must
        // keep away from Python objects, and refusal is called only after it.
        ReleasedInterpreterLock released;
        // The lambda is called on the spot. It gives VANTU_TRY a function returning StackError to
        // leave from; used directly in the block, it would try to return from the outer function,
        // whose error is a Python one.
        built = [&]() -> std::expected<stacking::MasterResult, StackError> {
            stacking::MasterBuildRequest loaded =
                VANTU_TRY(load_masters(std::move(request), bias, dark, dark_exposure));
            stacking::MasterResult result = VANTU_TRY(stacking::build_master_frame(paths, kind, std::move(loaded)));
            // The file is written from the finished result, which is only read here and returned
            // afterwards. A failed write turns the whole call into an error, so the caller gets no
            // dict even though the master was built.
            if (output)
                VANTU_TRY(stacking::write_stack_image_file(*output, stacking::StackOutputKind::master, result.image,
                                                           stacking::master_header_cards(result)));
            return result;
        }();
    }
    if (!built) return refusal(built.error());
    std::vector<PyRef> progress;
    // The events keep the order in which they were recorded; each becomes a (done, total, stage)
    // tuple with the stage as an integer.
    for (const auto& event : events) progress.push_back(PyRef::steal(VANTU_TRY(to_python(event))));
    return result_dict(std::move(*built), progress, poll.polls());
}

// Runs the two mask steps on arrays instead of files. The raw image serves only to find saturated
// regions, while the mask is applied to the calibrated one, whose samples are then returned as the
// masked array.
PyResult<PyObject*> flat_star_mask(PyObject*, PyObject* args, PyObject*) {
    PyObject *raw_object, *calibrated_object, *ceiling_object;
    float halo, minimum_radius, detection_sigma;
    if (!PyArg_ParseTuple(args, "OOOfff", &raw_object, &calibrated_object, &ceiling_object, &halo, &minimum_radius,
                          &detection_sigma))
        return fetched_py_error();
    const stacking::StackImage raw = VANTU_TRY(borrow_ndarray_image(VANTU_TRY(extract_f32_image_arg(raw_object))));
    stacking::StackImage image = VANTU_TRY(borrow_ndarray_image(VANTU_TRY(extract_f32_image_arg(calibrated_object))));
    // The struct takes its values in another order than the Python arguments: detection_sigma
    // comes before halo and minimum_radius here but last in the call. All three are floats, so a
    // swap would compile unnoticed. The ceiling stays unset in the options and is passed
    // separately below.
    stacking::FlatStarMaskOptions options{std::nullopt, 2, detection_sigma, halo, minimum_radius};
    std::optional<float> ceiling;
    if (ceiling_object != Py_None) ceiling = VANTU_TRY(to_f32(ceiling_object));
    // Declared outside the block because its discs and isolated entries are converted to Python
    // later. Without a ceiling it stays empty, and the mask step gets two empty lists.
    stacking::SaturatedRegions regions;
    std::uint64_t unmasked = 0;
    {
        ReleasedInterpreterLock released;
        auto masked = [&]() -> std::expected<std::uint64_t, StackError> {
            if (ceiling) regions = VANTU_TRY(stacking::collect_saturated_regions(raw, *ceiling, options, nullptr));
            return stacking::build_flat_star_mask(image, options, regions.discs, regions.isolated, nullptr);
        }();
        if (masked) unmasked = *masked;
    }
    std::vector<std::tuple<double, double, double>> discs;
    for (const auto& disc : regions.discs) discs.emplace_back(disc.x, disc.y, disc.radius);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> isolated;
    for (const auto& entry : regions.isolated) isolated.emplace_back(entry.pixel, entry.samples);
    // Read before the samples are moved out on the next line.
    const std::size_t width = image.width(), height = image.height(), channels = image.channels();
    PyObject* array = VANTU_TRY(image_to_ndarray(width, height, channels, std::move(image).take_samples()));
    // The N format hands over the references to the array and both lists, so they are not released
    // here. K reads an unsigned long long from the variable arguments, where nothing is converted
    // implicitly, hence the cast.
    return checked_new(Py_BuildValue("(NNNK)", array, VANTU_TRY(to_python(discs)), VANTU_TRY(to_python(isolated)),
                                     static_cast<unsigned long long>(unmasked)));
}

// Leaving out the second argument and passing None are the same. The frame is opened even when an
// explicit ceiling is given, so an unreadable path is refused in either case.
PyResult<PyObject*> saturation_ceiling(PyObject*, PyObject* args, PyObject*) {
    PyObject *path_object, *explicit_object = Py_None;
    if (!PyArg_ParseTuple(args, "O|O", &path_object, &explicit_object)) return fetched_py_error();
    const auto path = VANTU_TRY(to_path(path_object));
    stacking::FlatStarMaskOptions options;
    if (explicit_object != Py_None) options.saturation_ceiling = VANTU_TRY(to_f32(explicit_object));
    const auto frame = stacking::open_stack_frame(path);
    if (!frame) return refusal(frame.error());
    return to_python(stacking::find_saturation_ceiling(frame->header_cards, options));
}

// K converts without an overflow check and wraps modulo 2^64, so a Python -1 arrives as
// 18446744073709551615 and not as an error from the parser.
PyResult<PyObject*> flat_tile_length(PyObject*, PyObject* args, PyObject*) {
    unsigned long long samples, inputs;
    if (!PyArg_ParseTuple(args, "KK", &samples, &inputs)) return fetched_py_error();
    const auto length = stacking::flat_tile_length(samples, inputs);
    if (!length) return refusal(length.error());
    return to_python(*length);
}

PyResult<PyObject*> same_file_path(PyObject*, PyObject* args, PyObject*) {
    PyObject *first, *second;
    if (!PyArg_ParseTuple(args, "OO", &first, &second)) return fetched_py_error();
    // Both paths are converted before the comparison, so an argument that is no path raises
    // instead of comparing as different.
    return to_python(stacking::same_file_path(VANTU_TRY(to_path(first)), VANTU_TRY(to_path(second))));
}

PyResult<PyObject*> canonical_path_or_given(PyObject*, PyObject* args, PyObject*) {
    PyObject* path;
    if (!PyArg_ParseTuple(args, "O", &path)) return fetched_py_error();
    return to_python(stacking::canonical_path_or_given(VANTU_TRY(to_path(path))).native());
}

PyResult<PyObject*> reject_duplicate_inputs(PyObject*, PyObject* args, PyObject*) {
    PyObject* paths;
    if (!PyArg_ParseTuple(args, "O", &paths)) return fetched_py_error();
    // The python:: qualifier is needed: the bare name would find this very function.
    // to_list(to_path) first builds a converter, which is then applied to the argument.
    VANTU_TRY(python::reject_duplicate_inputs(VANTU_TRY(to_list(to_path)(paths))));
    return PyRef::borrow(Py_None).release();
}

// The entries share one three-parameter signature, so all of them go through keywords_method and
// carry METH_KEYWORDS, which makes CPython pass the third argument. The null row ends the table.
PyMethodDef methods[] = {
    {"build_master_frame", keywords_method<&build_master_frame>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"flat_star_mask", keywords_method<&flat_star_mask>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"saturation_ceiling", keywords_method<&saturation_ceiling>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"flat_tile_length", keywords_method<&flat_tile_length>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"same_file_path", keywords_method<&same_file_path>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"canonical_path_or_given", keywords_method<&canonical_path_or_given>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reject_duplicate_inputs", keywords_method<&reject_duplicate_inputs>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with a Python error set. The table must have static storage, because the
// function objects keep pointing to their rows.
int register_masters_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
