// The live stack engine before the LiveStacker class reaches it. Float arrays of the online
// rule travel as bytes of float32 (counts as bytes of uint32); images as float32 arrays;
// options as a vantu.StackOptions (None: defaults); refusals raise ValueError with the
// StackError's display text. A stack is a capsule; a finished one refuses every entry.
//   accumulate(mean, m2, coverage, rejection, weight_sums, samples, test=None, weights=(),
//              count_only=False) -> (mean, m2, coverage, rejection, weight_sums, integrated, refused)
//       test: (low_sigma, high_sigma, warmup_samples, minimum_sigma) or None for no online test
//   open_prepared_stack(reference, options=None, bayer=None, weighting=None, cfa_integration=None,
//                       model=None, external=None)   (external: an image to align to instead)
//       -> stack   ("prepared_only")
//   open_stack_file(path, options=None, bias=None, dark=None, flat=None, weighting=None,
//                   cfa_integration=None, model=None) -> stack
//   push_raw_frame(stack, path) -> outcome
//   integrate_registered(stack, samples, photosite=False, noise=(), weights=(), source=None,
//                        rejection=None) -> outcome   (a hand-made registered frame, or a refusal)
//   add_calibration_source(stack, bias=None, dark=None, flat=None, dark_exposure_seconds=None)
//   register_input_path(stack, path); list_stack_inputs(stack) -> [str]
//   stack_state(stack) -> dict;  snapshot(stack) -> dict;  finish(stack) -> dict
//   live_stacker_state(vantu.LiveStacker) -> the same dict as stack_state
//   fill_uncovered_pixels(samples, coverage, width, channels) -> float32 bytes
//   validate_calibration_buffers(reference_shape, bias=None, dark=None, flat=None, dark_bayer=None,
//                                flat_bayer=None, against_reference=True) -> str | None
//   measure_accumulator_depth(mean, coverage, width, height, channels)
//       -> (channel_noise, noise, background, signal) | None
//   time_integration(stack, frame, repeats) -> median seconds of integrate_registered's engine call
//   save_context(stack, path); open_context(path) -> stack   (a checkpoint written and reopened)
//   read_context_file(path) -> stack   (the file alone, without the reference star model)
//   retain_frames(stack, scratch_directory=None)
//   reintegrate(stack, sigma_low=3.0, sigma_high=3.0, scratch_directory=None, threads=None,
//               in_pool=False) -> dict as snapshot   (threads: run in an arena of that many;
//               in_pool: run as pool work)
//   reintegrate_drizzled(stack, scale=1, drop_shrink=None, scratch_directory=None, in_pool=False)
//       -> (dict as snapshot, (image, weight))
// An outcome is {"rejected": reason} or the admitted frame's figures.
#include <Python.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "bayer_layout_objects.hpp"
#include "held_images.hpp"
#include "platform/files/file_identity.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/stacking/live/live_stacker_class.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/stacking/stack_options_class.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/calibration_masters/master_loading.hpp"
#include "stacking/context/context_file_reader.hpp"
#include "stacking/context/context_file_writer.hpp"
#include "stacking/context/context_open.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/live/calibration_buffer_checks.hpp"
#include "stacking/live/live_stack.hpp"
#include "stacking/live/stack_depth.hpp"
#include "stacking/live/uncovered_pixel_fill.hpp"
#include "stacking/replay/frame_retention.hpp"
#include "stacking/replay/drizzled_reintegration.hpp"
#include "stacking/replay/reintegration.hpp"
#include "platform/threads/thread_pool.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;
using stacking::LiveStack;

// The capsule's name serves as its type tag. Creation, the argument check and the destructor all
// use this constant, and it differs from held_image_name, so a held image passed as a stack is
// refused.
constexpr const char* stack_capsule = "vantu_testing.live_stack";

// What a stack capsule points to. The capsule keeps the address of this holder for life, while
// finish empties the optional inside it; that is how a finished stack can still be recognised and
// refused instead of being a dangling pointer.
struct HeldStack {
    std::optional<LiveStack> stack;
};

// Copies a bytes object into a vector of its own, so the engine can change the values and run
// without the interpreter lock. Only bytes is accepted; PyBytes_AsStringAndSize raises TypeError
// for other types.
template <class T>
PyResult<std::vector<T>> bytes_vector(PyObject* object) {
    char* data;
    Py_ssize_t size;
    if (PyBytes_AsStringAndSize(object, &data, &size) < 0) return fetched_py_error();
    // With 4-byte elements, 24 bytes give six values and 10 bytes raise ValueError.
    if (size % static_cast<Py_ssize_t>(sizeof(T)) != 0) return py_error(ErrorKind::value, "ragged array bytes");
    std::vector<T> values(static_cast<std::size_t>(size) / sizeof(T));
    // Copying by memcpy avoids any demand on the alignment of the bytes object's data. An empty
    // vector may have a null data pointer, so the copy is skipped for it.
    if (!values.empty()) std::memcpy(values.data(), data, static_cast<std::size_t>(size));
    return values;
}

// The inverse of bytes_vector: the values leave with their exact bit patterns, so a test can
// compare results without rounding.
template <class T>
PyObject* vector_bytes(const std::vector<T>& values) {
    return checked_new(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                                 static_cast<Py_ssize_t>(values.size() * sizeof(T))));
}

// Gives a StackImage by value, which the entries go on to move into the engine.
PyResult<stacking::StackImage> image_arg(PyObject* object) {
    return borrow_ndarray_image(VANTU_TRY(extract_f32_image_arg(object)));
}

// The StackOptions argument (omitted reads as None), then the choices StackOptions has no
// keyword for: weighting "inverse-noise-variance", cfa_integration "bayer_drizzle", and (where the
// registration model "affine" or "quadratic".
PyResult<stacking::StackOptions> options_arg(const BoundArguments& bound) {
    // The options object is read first and the extra words are applied on top of it, so a
    // recognised word replaces what the object said.
    stacking::StackOptions options = VANTU_TRY(bound.get("options", stack_options_argument));
    // An absent argument gives an empty optional, which compares unequal to any text, so no
    // separate None test is needed. A word other than the one named here leaves the options as
    // they are.
    if (VANTU_TRY(bound.get_optional("weighting", to_text)) == "inverse-noise-variance")
        options.weighting.kind = stacking::WeightingKind::InverseNoiseVariance;
    if (VANTU_TRY(bound.get_optional("cfa_integration", to_text)) == "bayer_drizzle")
        options.cfa_integration = stacking::CfaIntegration::BayerDrizzle;
    const auto model = VANTU_TRY(bound.get_optional("model", to_text));
    if (model == "affine") options.registration.model = stacking::RegistrationModel::Affine;
    if (model == "quadratic") options.registration.model = stacking::RegistrationModel::Quadratic;
    return options;
}

// Checks the capsule's name before taking its pointer, so an object that is not a stack raises
// TypeError. A finished stack still passes, because finish needs the holder itself; the other
// entries go through stack_arg.
PyResult<HeldStack*> held_arg(PyObject* object) {
    if (!PyCapsule_IsValid(object, stack_capsule)) return py_error(ErrorKind::type, "not a live stack");
    return static_cast<HeldStack*>(PyCapsule_GetPointer(object, stack_capsule));
}

// Adds the finished check to held_arg. The returned pointer leads into the holder's optional, so
// it is good only until finish empties it. During a call the capsule is kept alive by the caller's
// arguments.
PyResult<LiveStack*> stack_arg(PyObject* object) {
    HeldStack* held = VANTU_TRY(held_arg(object));
    if (!held->stack) return py_error(ErrorKind::runtime, "live stack has already been finished");
    return &*held->stack;
}

// Turns the result of opening a stack into a capsule, or raises the StackError. It creates Python
// objects, so it must be called after the lock has been taken back.
PyResult<PyObject*> stack_object(std::expected<LiveStack, stacking::StackError> opened) {
    if (!opened) return refusal(opened.error());
    // The unique_ptr owns the holder until the capsule exists. A failed PyCapsule_New does not run
    // the destructor, so the holder is then freed here; after success, release leaves the capsule
    // as the sole owner.
    auto held = std::make_unique<HeldStack>(HeldStack{std::move(*opened)});
    PyObject* capsule = PyCapsule_New(held.get(), stack_capsule, [](PyObject* object) {
        delete static_cast<HeldStack*>(PyCapsule_GetPointer(object, stack_capsule));
    });
    if (capsule == nullptr) return fetched_py_error();
    held.release();
    return capsule;
}

// Reads the online test. An omitted argument arrives as a null slot and is treated like None: a
// default OnlineRejection, which stands for no test.
PyResult<stacking::OnlineRejection> test_arg(PyObject* object) {
    if (object == nullptr || object == Py_None) return stacking::OnlineRejection();
    float low, high, floor;
    unsigned int warmup;
    // The argument must be a tuple of exactly four numbers. For example (3.0, 2.5, 5, 0.1) gives
    // low 3.0, high 2.5, a warm-up of 5 samples and a sigma floor of 0.1. The order must match the
    // fields of DeltaSigmaOptions filled below.
    if (!PyArg_ParseTuple(object, "ffIf", &low, &high, &warmup, &floor)) return fetched_py_error();
    return stacking::OnlineRejection(stacking::DeltaSigmaOptions{low, high, warmup, floor});
}

// The second string of an entry is the default as text only. The value really used is the one
// passed to get_or, or the empty result of get_optional, so a changed default has to be changed in
// both places. This holds for the other parameter tables below as well.
constexpr Parameter accumulate_parameters[] = {{"mean"},         {"m2"},          {"coverage"},
                                               {"rejection"},    {"weight_sums"}, {"samples"},
                                               {"test", "None"}, {"weights", "()"}, {"count_only", "False"}};
constexpr ParameterSpec accumulate_spec{"accumulate", "", accumulate_parameters};

// Runs the online rule on accumulators supplied by the test, with no stack involved. The arrays
// are copied in, handed to the engine and copied out as new bytes, so the caller's objects keep
// their values and successive frames are chained by passing the returned arrays back in.
PyResult<PyObject*> accumulate(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(accumulate_spec, args, kwargs));
    // The initializers follow the field order of LiveAccumulators: mean, second moment, coverage,
    // rejection, weight sums. When weight_sums is None that field stays empty and the rule runs
    // without sums.
    stacking::LiveAccumulators accumulators{
        VANTU_TRY(bound.get("mean", bytes_vector<float>)), VANTU_TRY(bound.get("m2", bytes_vector<float>)),
        VANTU_TRY(bound.get("coverage", bytes_vector<std::uint32_t>)),
        VANTU_TRY(bound.get("rejection", bytes_vector<std::uint32_t>)),
        VANTU_TRY(bound.get_optional("weight_sums", bytes_vector<float>))};
    const auto samples = VANTU_TRY(bound.get("samples", bytes_vector<float>));
    const auto test = VANTU_TRY(test_arg(bound.slot("test")));
    const auto weights = VANTU_TRY(bound.get_or("weights", to_list(to_f32), std::vector<float>()));
    const bool count_only = VANTU_TRY(bound.get_or("count_only", to_bool, false));
    // The mean sets the common length. The arrays must agree in elements: six float means go with
    // six uint32 counts, 24 bytes each. The weight sums are compared only when they were given.
    const std::size_t n = accumulators.mean.size();
    if (accumulators.second_moment.size() != n || accumulators.coverage.size() != n ||
        accumulators.rejection.size() != n || samples.size() != n ||
        (accumulators.weight_sums && accumulators.weight_sums->size() != n))
        return py_error(ErrorKind::value, "arrays differ in length");
    stacking::FrameSampleTally tally;
    {
        // The vectors belong to this call, so the rule can run without the lock. The block ends
        // before the result tuple is built, which needs the lock again.
        ReleasedInterpreterLock unlocked;
        // Both functions return the same kind of tally, so the result tuple has one form whichever
        // was chosen.
        tally = count_only ? stacking::count_frame_samples(accumulators, samples, test, weights)
                           : stacking::accumulate_frame_samples(accumulators, samples, test, weights);
    }
    // The tuple below takes over a reference to each object given to "N". None therefore needs a
    // new reference here, or the tuple would give back one it never owned.
    PyObject* sums = accumulators.weight_sums ? vector_bytes(*accumulators.weight_sums) : Py_NewRef(Py_None);
    return checked_new(Py_BuildValue("(NNNNNKK)", vector_bytes(accumulators.mean),
                                     vector_bytes(accumulators.second_moment), vector_bytes(accumulators.coverage),
                                     vector_bytes(accumulators.rejection), sums,
                                     static_cast<unsigned long long>(tally.integrated),
                                     static_cast<unsigned long long>(tally.refused)));
}

constexpr Parameter open_prepared_parameters[] = {{"reference"},           {"options", "None"},
                                                  {"bayer", "None"},       {"weighting", "None"},
                                                  {"cfa_integration", "None"}, {"model", "None"},
                                                  {"external", "None"}};
constexpr ParameterSpec open_prepared_spec{"open_prepared_stack", "", open_prepared_parameters};

// Opens a stack from an array that is already calibrated and prepared. The reference is either the
// image later frames are aligned to, or, when external is given, only the first image of the stack
// while another image supplies the stars.
PyResult<PyObject*> open_prepared_stack(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(open_prepared_spec, args, kwargs));
    stacking::StackImage reference = VANTU_TRY(bound.get("reference", image_arg));
    stacking::StackOptions options = VANTU_TRY(options_arg(bound));
    const auto bayer = VANTU_TRY(bound.get_optional("bayer", bayer_layout_of));
    auto external = VANTU_TRY(bound.get_optional("external", image_arg));
    // The shape is noted now because the reference is moved in the same call that uses the shape,
    // and C++ does not fix the order in which arguments are evaluated.
    const stacking::FrameShape shape{reference.width(), reference.height(), reference.channels()};
    // A lambda that is run at once serves two purposes: VANTU_TRY inside it returns a StackError
    // into opened, and the lock is back before stack_object makes the capsule.
    auto opened = [&]() -> std::expected<LiveStack, stacking::StackError> {
        ReleasedInterpreterLock unlocked;
        // Without an external image the alignment carries the Bayer layout, or a default layout
        // when bayer was omitted. An external image replaces this value entirely, so the bayer
        // argument then has no effect.
        stacking::StackAlignment alignment = bayer.value_or(stacking::BayerLayout{});
        if (external) {
            std::vector<float> noise;
            // The noise is measured on the reference, not on the external image, and only for
            // inverse noise variance weighting; otherwise the vector stays empty. It has to happen
            // before the reference is moved away below.
            if (options.weighting.kind == stacking::WeightingKind::InverseNoiseVariance)
                noise = VANTU_TRY(stacking::measure_reference_noise(reference));
            // Stars are selected while the external image is still here; the next line moves the
            // image, the noise and the stars together into the alignment.
            auto stars = VANTU_TRY(stacking::select_reference_stars(*external, options.registration));
            alignment = stacking::ExternalAlignment{std::move(*external), std::move(noise), std::move(stars)};
        }
        // PreparedOnly marks the stack as one that takes prepared frames. Source and calibration
        // are passed empty, since the reference came from an array and not from a file.
        return stacking::open_live_stack_prepared(
            std::move(reference), {}, stacking::read_frame_metadata({}, shape, std::nullopt, std::nullopt), {},
            options, stacking::LiveInputMode::PreparedOnly, std::move(alignment));
    }();
    return stack_object(std::move(opened));
}

constexpr Parameter open_file_parameters[] = {
    {"path"}, {"options", "None"}, {"bias", "None"}, {"dark", "None"}, {"flat", "None"}, {"weighting", "None"},
    {"cfa_integration", "None"}, {"model", "None"}};
constexpr ParameterSpec open_file_spec{"open_stack_file", "", open_file_parameters};

// Opens a stack whose reference is a file. The paths are converted while the lock is held, because
// that reads Python objects; all file work then runs without it.
PyResult<PyObject*> open_stack_file(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(open_file_spec, args, kwargs));
    const auto path = VANTU_TRY(bound.get("path", to_path));
    const stacking::StackOptions options = VANTU_TRY(options_arg(bound));
    const auto bias = VANTU_TRY(bound.get_optional("bias", to_path));
    const auto dark = VANTU_TRY(bound.get_optional("dark", to_path));
    const auto flat = VANTU_TRY(bound.get_optional("flat", to_path));
    auto opened = [&]() -> std::expected<LiveStack, stacking::StackError> {
        ReleasedInterpreterLock unlocked;
        // The masters are loaded before the frame is opened, so a bad master ends the call first.
        // Both are then moved into the engine, which becomes their owner.
        stacking::CalibrationSet set = VANTU_TRY(stacking::load_calibration_masters(bias, dark, flat, std::nullopt));
        stacking::SourceFrame frame = VANTU_TRY(stacking::open_stack_frame(path));
        return stacking::open_live_stack_from_frame(std::move(frame), std::move(set), options);
    }();
    return stack_object(std::move(opened));
}

// Turns the verdict on a frame into a dict. A rejected frame is a normal result with the single
// key "rejected", not an exception, so tests must look for that key before they read the figures.
PyResult<PyObject*> outcome_dict(const stacking::FrameOutcome& outcome) {
    // PyRef owns the dict while it is filled, so a failed insertion that returns early also frees
    // it. The release at the end passes ownership to the caller.
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    if (const auto* rejection = std::get_if<stacking::FrameRejection>(&outcome)) {
        VANTU_TRY(dict_set_str(dict.get(), "rejected", rejection->display()));
        return dict.release();
    }
    // Anything that was not a rejection must be the admitted figures; std::get throws if the
    // variant holds something else.
    const auto& f = std::get<stacking::AdmittedFrameFigures>(outcome);
    VANTU_TRY(dict_set_converted(dict.get(), "noise", f.noise));
    VANTU_TRY(dict_set_converted(dict.get(), "weights", f.weights));
    VANTU_TRY(dict_set_converted(dict.get(), "gains", f.normalization.gains));
    // The order is scale, rotation, x and y translation, the same as in ledger_list, so a frame's
    // outcome can be compared with its ledger entry.
    VANTU_TRY(dict_set_converted(dict.get(), "similarity", std::tuple{f.similarity.scale, f.similarity.rotation,
                                                                      f.similarity.translation_x,
                                                                      f.similarity.translation_y}));
    VANTU_TRY(dict_set_u64(dict.get(), "matched_stars", f.matched_stars));
    VANTU_TRY(dict_set_f64(dict.get(), "rms_pixels", f.rms_pixels));
    VANTU_TRY(dict_set_u64(dict.get(), "accepted_samples", f.accepted_samples));
    VANTU_TRY(dict_set_u64(dict.get(), "rejected_samples", f.rejected_samples));
    VANTU_TRY(dict_set_converted(dict.get(), "mean_gain", f.mean_gain));
    VANTU_TRY(dict_set_converted(dict.get(), "overlap_fraction", f.overlap_fraction));
    VANTU_TRY(dict_set_converted(dict.get(), "integrated_fraction", f.integrated_fraction));
    return dict.release();
}

constexpr Parameter push_parameters[] = {{"stack"}, {"path"}};
constexpr ParameterSpec push_spec{"push_raw_frame", "", push_parameters};

// Passes a file through the engine's raw frame route. There are two ways to fail: a StackError,
// for instance from opening the file, raises ValueError, while a frame the stack turns down comes
// back as a dict from outcome_dict.
PyResult<PyObject*> push_raw_frame(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(push_spec, args, kwargs));
    LiveStack& stack = *VANTU_TRY(bound.get("stack", stack_arg));
    const auto path = VANTU_TRY(bound.get("path", to_path));
    auto outcome = [&]() -> std::expected<stacking::FrameOutcome, stacking::StackError> {
        ReleasedInterpreterLock unlocked;
        // The frame is opened before the stack is touched, so a file that cannot be opened leaves
        // the stack as it was.
        stacking::SourceFrame frame = VANTU_TRY(stacking::open_stack_frame(path));
        return stacking::push_raw_frame(stack, std::move(frame));
    }();
    if (!outcome) return refusal(outcome.error());
    return outcome_dict(*outcome);
}

// A registered frame as register_frame would hand it over, on the identity registration.
std::unique_ptr<stacking::RegisteredFrame> hand_made_frame(stacking::StackImage image, bool photosite,
                                                          std::vector<float> noise, std::vector<float> weights) {
    // The map is derived from the image, and its size is read on the next line, so both steps must
    // come before the image is moved into the frame.
    stacking::NormalizationMap map = stacking::identity_normalization_map(image);
    auto mapping = stacking::make_registered_frame_mapping(image.width(), image.height(), {}, std::move(map));
    // An identity mapping is expected to be accepted for the image's own size. A refusal points to
    // a broken test setup and not to a bad argument, so it throws instead of returning an error.
    if (!mapping) throw std::logic_error("identity mapping refused");
    // The fixed figures describe a frame that lies exactly on the reference: no drift, gain 1,
    // offset 0 and full overlap. They are made up and not measured, so matched_stars is 0 even
    // when the frame is admitted.
    return std::make_unique<stacking::RegisteredFrame>(stacking::RegisteredFrame{
        .image = std::move(image),
        .noise = std::move(noise),
        .weights = std::move(weights),
        .staged = {},
        .mapping = std::move(*mapping),
        .similarity = {},
        .matched_stars = 0,
        .rms_pixels = 0.0,
        .drift_pixels = 0.0,
        .mean_gain = 1.0f,
        .mean_offset = 0.0f,
        .overlap_fraction = 1.0f,
        .photosite = photosite,
    });
}

constexpr Parameter integrate_parameters[] = {{"stack"},          {"samples"},      {"photosite", "False"},
                                              {"noise", "()"},    {"weights", "()"}, {"source", "None"},
                                              {"rejection", "None"}};
constexpr ParameterSpec integrate_spec{"integrate_registered", "", integrate_parameters};

// Enters the engine after registration, so a test can choose the samples, noise and weights
// exactly. The samples argument must be a valid image even when rejection is given, although the
// image is then not integrated.
PyResult<PyObject*> integrate_registered(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(integrate_spec, args, kwargs));
    LiveStack& stack = *VANTU_TRY(bound.get("stack", stack_arg));
    stacking::StackImage image = VANTU_TRY(bound.get("samples", image_arg));
    const bool photosite = VANTU_TRY(bound.get_or("photosite", to_bool, false));
    auto noise = VANTU_TRY(bound.get_or("noise", to_list(to_f32), std::vector<float>()));
    auto weights = VANTU_TRY(bound.get_or("weights", to_list(to_f32), std::vector<float>()));
    const auto source = VANTU_TRY(bound.get_optional("source", to_path));
    const auto rejection = VANTU_TRY(bound.get_optional("rejection", to_text));
    const stacking::FrameOutcome outcome = [&] {
        ReleasedInterpreterLock unlocked;
        // The variant needs a value at once, so it starts as a rejection. If the caller gave a
        // rejection text, this value is what the engine receives; otherwise it is replaced below
        // and the empty text is never used.
        stacking::PreparedFrameOutcome prepared = stacking::FrameRejection::registration_failed(rejection.value_or(""));
        if (!rejection) {
            std::optional<stacking::FrameSourceRecord> record;
            // A source path is recorded together with the file's identity as read from disk at
            // this moment. Without a path the record stays empty and the ledger shows None as the
            // source.
            if (source)
                record = stacking::FrameSourceRecord{*source, std::nullopt, platform::read_file_identity(*source)};
            prepared = stacking::SourcedRegisteredFrame{
                hand_made_frame(std::move(image), photosite, std::move(noise), std::move(weights)), std::move(record)};
        }
        // The prepared frame is consumed here. Rejections take this route too, so the stack sees a
        // refused frame in the same way as an admitted one.
        return stacking::integrate_prepared_frame(stack, std::move(prepared));
    }();
    return outcome_dict(outcome);
}

constexpr Parameter source_parameters[] = {
    {"stack"}, {"bias", "None"}, {"dark", "None"}, {"flat", "None"}, {"dark_exposure_seconds", "None"}};
constexpr ParameterSpec source_spec{"add_calibration_source", "", source_parameters};

// Appends a record of master paths straight to the stack without loading any master. The count
// under "calibration_sources" in stack_state rises by one per call.
PyResult<PyObject*> add_calibration_source(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(source_spec, args, kwargs));
    LiveStack& stack = *VANTU_TRY(bound.get("stack", stack_arg));
    // The arguments are converted before emplace_back runs, so a bad path or exposure raises an
    // error and leaves the list unchanged.
    stack.calibration_sources.emplace_back(stacking::make_calibration_master_paths(
        VANTU_TRY(bound.get_optional("bias", to_path)), VANTU_TRY(bound.get_optional("dark", to_path)),
        VANTU_TRY(bound.get_optional("flat", to_path)),
        VANTU_TRY(bound.get_optional("dark_exposure_seconds", to_f64))));
    Py_RETURN_NONE;
}

PyResult<PyObject*> register_input_path(PyObject*, PyObject* args, PyObject*) {
    // The local name stack_object hides the function stack_object in this body. The same holds for
    // the other entries that parse a variable of this name.
    PyObject *stack_object, *path_object;
    if (!PyArg_ParseTuple(args, "OO", &stack_object, &path_object)) return fetched_py_error();
    stacking::register_input_path(*VANTU_TRY(stack_arg(stack_object)), VANTU_TRY(to_path(path_object)));
    Py_RETURN_NONE;
}

// Asks the engine for its list of inputs, in contrast to "input_paths" in stack_state, which shows
// the stored member directly.
PyResult<PyObject*> list_stack_inputs(PyObject*, PyObject* args, PyObject*) {
    PyObject* stack_object;
    if (!PyArg_ParseTuple(args, "O", &stack_object)) return fetched_py_error();
    std::vector<std::string> texts;
    for (const auto& path : stacking::list_stack_inputs(*VANTU_TRY(stack_arg(stack_object))))
        texts.push_back(path.string());
    return to_python(texts);
}

// Describes a frame's origin as (path, full_scale, identity), with identity being (size, seconds,
// nanoseconds) of the file or None. A frame without a source gives a plain None instead of a
// tuple.
PyResult<PyObject*> source_tuple(const std::optional<stacking::FrameSourceRecord>& source) {
    if (!source) return Py_NewRef(Py_None);
    PyObject* identity = source->identity ? checked_new(Py_BuildValue("(KKI)", source->identity->size,
                                                                      source->identity->modified_seconds,
                                                                      source->identity->modified_nanoseconds))
                                          : Py_NewRef(Py_None);
    // The "N" format takes over the references to the full scale and the identity, which is why
    // the None above is returned as a new reference.
    return checked_new(Py_BuildValue("(sNN)", source->path.c_str(), VANTU_TRY(to_python(source->full_scale)),
                                     identity));
}

// Gives one dict per admitted frame, in the order of the stack's ledger. It only reads, so it can
// be called at any point before the stack is finished.
PyResult<PyObject*> ledger_list(const LiveStack& stack) {
    PyRef list = PyRef::steal(checked_new(PyList_New(0)));
    for (const stacking::AdmittedFrameRecord& record : stack.ledger) {
        const auto& t = record.registration.transform;
        PyRef entry = PyRef::steal(checked_new(PyDict_New()));
        VANTU_TRY(dict_set_object(entry.get(), "source", VANTU_TRY(source_tuple(record.source))));
        VANTU_TRY(dict_set_converted(entry.get(), "calibration_source", record.calibration_source));
        VANTU_TRY(dict_set_converted(entry.get(), "noise", record.noise));
        VANTU_TRY(dict_set_converted(entry.get(), "weights", record.weights));
        VANTU_TRY(dict_set_converted(entry.get(), "similarity",
                                     std::tuple{t.scale, t.rotation, t.translation_x, t.translation_y}));
        VANTU_TRY(dict_set_converted(entry.get(), "gains", record.registration.normalization.gains));
        VANTU_TRY(dict_set_converted(entry.get(), "offsets", record.registration.normalization.offsets));
        // The finished entry is released into the list. Until then its PyRef frees it if one of
        // the insertions fails.
        VANTU_TRY(list_append_object(list.get(), entry.release()));
    }
    return list.release();
}

// Shows the stack's internal fields to tests, for stacks held in a capsule and for those inside a
// LiveStacker alike. Sharing this one function keeps the keys equal, so the two kinds can be
// compared key by key.
PyResult<PyObject*> stack_state_dict(const LiveStack& stack) {
    const stacking::LiveAccumulators& a = stack.accumulators;
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    VANTU_TRY(dict_set_converted(dict.get(), "accepted_frames", stack.accepted_frames));
    VANTU_TRY(dict_set_converted(dict.get(), "rejected_frames", stack.rejected_frames));
    VANTU_TRY(dict_set_converted(dict.get(), "reference_integrated", stack.reference_integrated));
    // Only PreparedOnly has its own test; any other mode is shown as "calibrate_and_prepare".
    VANTU_TRY(dict_set_str(dict.get(), "input_mode", stack.input_mode == stacking::LiveInputMode::PreparedOnly
                                                         ? "prepared_only"
                                                         : "calibrate_and_prepare"));
    VANTU_TRY(dict_set_converted(dict.get(), "reference_noise", stack.reference_noise));
    VANTU_TRY(dict_set_u64(dict.get(), "calibration_sources", stack.calibration_sources.size()));
    VANTU_TRY(dict_set_object(dict.get(), "ledger", VANTU_TRY(ledger_list(stack))));
    // The accumulators go out as raw bytes, in the form accumulate takes, so a state read here can
    // be fed to that entry or compared bit by bit. The caller receives copies, and changing them
    // does not affect the stack.
    VANTU_TRY(dict_set_object(dict.get(), "mean", vector_bytes(a.mean)));
    VANTU_TRY(dict_set_object(dict.get(), "m2", vector_bytes(a.second_moment)));
    VANTU_TRY(dict_set_object(dict.get(), "coverage", vector_bytes(a.coverage)));
    VANTU_TRY(dict_set_object(dict.get(), "rejection", vector_bytes(a.rejection)));
    // None tells a stack without weight sums apart from one whose sums are present.
    VANTU_TRY(dict_set_object(dict.get(), "weight_sums",
                              a.weight_sums ? vector_bytes(*a.weight_sums) : Py_NewRef(Py_None)));
    // The stack keeps its reference, so the samples are copied into a new vector and that copy is
    // given to the array.
    VANTU_TRY(dict_set_object(dict.get(), "reference", VANTU_TRY(image_to_ndarray(
        stack.reference.width(), stack.reference.height(), stack.reference.channels(),
        std::vector<float>(stack.reference.samples().begin(), stack.reference.samples().end())))));
    std::vector<std::string> inputs;
    for (const auto& path : stack.input_paths) inputs.push_back(path.string());
    VANTU_TRY(dict_set_converted(dict.get(), "input_paths", inputs));
    return dict.release();
}

PyResult<PyObject*> stack_state(PyObject*, PyObject* args, PyObject*) {
    PyObject* stack_object;
    if (!PyArg_ParseTuple(args, "O", &stack_object)) return fetched_py_error();
    return stack_state_dict(*VANTU_TRY(stack_arg(stack_object)));
}

// Reads the same state out of the public class instead of a test capsule, so a test can check that
// the class drives the engine as the entries here do.
PyResult<PyObject*> live_stacker_state(PyObject*, PyObject* args, PyObject*) {
    PyObject* stacker;
    if (!PyArg_ParseTuple(args, "O", &stacker)) return fetched_py_error();
    // The type is checked before borrow_live_stacker treats the object as an instance.
    VANTU_TRY(downcast<LiveStackerInstance>(live_stacker_class(), stacker));
    // The borrow is kept in a named variable because the stack is used through it until the dict
    // is complete.
    const SharedLiveStack held = VANTU_TRY(borrow_live_stacker(stacker));
    // A finished LiveStacker holds no stack. The error comes from the class's own
    // finished_stack_error, so it matches what the public methods report.
    if (!held.value) return std::unexpected(finished_stack_error());
    return stack_state_dict(*held.value);
}

// Converts the images of snapshot, finish and both reintegration entries, so they share one set of
// keys. It takes them by value, because the sample buffers are moved into the arrays.
PyResult<PyObject*> images_dict(std::expected<stacking::LiveStackImages, stacking::StackError> images) {
    if (!images) return refusal(images.error());
    // The size is read from the mean before its samples are taken below, and it serves for the
    // other three images as well.
    const std::size_t w = images->mean.width(), h = images->mean.height(), c = images->mean.channels();
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    VANTU_TRY(dict_set_object(dict.get(), "coverage", VANTU_TRY(counts_to_ndarray(images->coverage, w, h, c))));
    VANTU_TRY(dict_set_object(dict.get(), "rejection", VANTU_TRY(counts_to_ndarray(images->rejection, w, h, c))));
    // The rvalue call to take_samples moves the buffer out, so the mean image must not be read
    // after this line. The variance is handled in the same way.
    VANTU_TRY(dict_set_object(dict.get(), "mean",
                              VANTU_TRY(image_to_ndarray(w, h, c, std::move(images->mean).take_samples()))));
    VANTU_TRY(dict_set_object(dict.get(), "variance",
                              VANTU_TRY(image_to_ndarray(w, h, c, std::move(images->variance).take_samples()))));
    VANTU_TRY(dict_set_converted(dict.get(), "accepted_frames", images->accepted_frames));
    VANTU_TRY(dict_set_converted(dict.get(), "rejected_frames", images->rejected_frames));
    return dict.release();
}

// Reads the current images through a const reference. The stack stays open, so more frames can be
// added and further snapshots taken.
PyResult<PyObject*> snapshot(PyObject*, PyObject* args, PyObject*) {
    PyObject* stack_object;
    if (!PyArg_ParseTuple(args, "O", &stack_object)) return fetched_py_error();
    const LiveStack& stack = *VANTU_TRY(stack_arg(stack_object));
    auto images = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::snapshot_live_stack(stack);
    }();
    return images_dict(std::move(images));
}

PyResult<PyObject*> finish(PyObject*, PyObject* args, PyObject*) {
    PyObject* stack_object;
    if (!PyArg_ParseTuple(args, "O", &stack_object)) return fetched_py_error();
    // The holder is needed here, not only the stack inside it, because this entry has to empty the
    // optional. That is why the finished check of stack_arg is repeated below.
    HeldStack* held = VANTU_TRY(held_arg(stack_object));
    if (!held->stack) return py_error(ErrorKind::runtime, "live stack has already been finished");
    // The stack is taken out before the engine runs. An optional that has been moved from still
    // counts as filled, so the reset is needed to make later entries report a finished stack. It
    // also means the stack is spent even when finishing fails, and that another thread sees it as
    // finished while the lock is given up.
    LiveStack stack = std::move(*held->stack);
    held->stack.reset();
    auto images = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::finish_live_accumulators(std::move(stack));
    }();
    return images_dict(std::move(images));
}

PyResult<PyObject*> fill_uncovered_pixels(PyObject*, PyObject* args, PyObject*) {
    PyObject *samples_object, *coverage_object;
    unsigned long long width, channels;
    if (!PyArg_ParseTuple(args, "OOKK", &samples_object, &coverage_object, &width, &channels))
        return fetched_py_error();
    // The samples are a private copy that the engine fills in place; the entry returns it as new
    // bytes and the caller's object is unchanged.
    auto samples = VANTU_TRY(bytes_vector<float>(samples_object));
    const auto coverage = VANTU_TRY(bytes_vector<std::uint32_t>(coverage_object));
    // The coverage must have one count per sample. Testing width against 0 first keeps the
    // remainder from dividing by zero.
    if (coverage.size() != samples.size() || (width != 0 && samples.size() % (width * 3) != 0))
        return py_error(ErrorKind::value, "samples and coverage do not form an image");
    stacking::fill_uncovered_pixels(samples, coverage, width, channels);
    return vector_bytes(samples);
}

// A master of the given (width, height, channels), filled with ones.
PyResult<std::optional<stacking::StackImage>> master_of(PyObject* object) {
    // An omitted argument is a null slot and an explicit None is an object; both mean that there
    // is no master, which differs from an error.
    if (object == nullptr || object == Py_None) return std::optional<stacking::StackImage>();
    unsigned long long w, h, c;
    if (!PyArg_ParseTuple(object, "KKK", &w, &h, &c)) return fetched_py_error();
    // A shape of (4, 3, 1) gives 12 ones. The engine may refuse a shape when making the image, and
    // that refusal is raised as an error.
    auto image = stacking::new_stack_image(w, h, c, base::filled_buffer(w * h * c, 1.0f));
    if (!image) return refusal(image.error());
    return std::optional(std::move(*image));
}

constexpr Parameter buffers_parameters[] = {{"reference_shape"},    {"bias", "None"},       {"dark", "None"},
                                            {"flat", "None"},       {"dark_bayer", "None"}, {"flat_bayer", "None"},
                                            {"against_reference", "True"}};
constexpr ParameterSpec buffers_spec{"validate_calibration_buffers", "", buffers_parameters};

// Checks which combinations of master shapes and Bayer layouts the engine accepts. The masters are
// all ones, so shape, layout and presence are what can vary between calls.
PyResult<PyObject*> validate_calibration_buffers(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(buffers_spec, args, kwargs));
    unsigned long long w, h, c;
    // The slot is parsed directly as a tuple of three integers in the order width, height,
    // channels, so a list does not work here.
    if (!PyArg_ParseTuple(bound.slot("reference_shape"), "KKK", &w, &h, &c)) return fetched_py_error();
    stacking::CalibrationSet set;
    set.bias = VANTU_TRY(master_of(bound.slot("bias")));
    set.dark_signal = VANTU_TRY(master_of(bound.slot("dark")));
    set.flat_response = VANTU_TRY(master_of(bound.slot("flat")));
    set.dark_bayer = VANTU_TRY(bound.get_optional("dark_bayer", bayer_layout_of));
    set.flat_bayer = VANTU_TRY(bound.get_optional("flat_bayer", bayer_layout_of));
    const bool against = VANTU_TRY(bound.get_or("against_reference", to_bool, true));
    // The engine's verdict is returned as a value: text for a refusal, None for acceptance. Only
    // arguments that cannot be converted, or a master that cannot be made, raise an exception.
    return to_python(stacking::validate_calibration_buffers({w, h, c}, set, against));
}

// Measures depth from a mean and its coverage alone. The remaining accumulator fields keep their
// defaults, so no stack has to be opened for this.
PyResult<PyObject*> measure_accumulator_depth(PyObject*, PyObject* args, PyObject*) {
    PyObject *mean_object, *coverage_object;
    unsigned long long width, height, channels;
    if (!PyArg_ParseTuple(args, "OOKKK", &mean_object, &coverage_object, &width, &height, &channels))
        return fetched_py_error();
    stacking::LiveAccumulators accumulators;
    accumulators.mean = VANTU_TRY(bytes_vector<float>(mean_object));
    accumulators.coverage = VANTU_TRY(bytes_vector<std::uint32_t>(coverage_object));
    const auto reading = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::measure_accumulator_depth(accumulators, width, height, channels);
    }();
    // Having no reading is a valid answer and gives None, so a test can tell it from a reading of
    // zero.
    if (!reading) Py_RETURN_NONE;
    return to_python(std::tuple{reading->channel_noise, reading->noise, reading->background, reading->signal});
}

// Each repeat integrates a fresh copy of the frame; only the engine call is timed.
double median_integration_seconds(LiveStack& stack, const stacking::StackImage& source, int repeats) {
    // The ones serve both as noise and as weights, with one value per entry of the stack's
    // reference noise. A stack without reference noise gets empty vectors, just as
    // integrate_registered passes by default.
    std::vector<float> weights(stack.reference_noise.size(), 1.0f);
    std::vector<double> times;
    // A repeat count of zero or below still runs once, so the list of times is never empty when
    // the median is taken.
    for (int i = 0; i < std::max(repeats, 1); ++i) {
        // Integration consumes its frame, so each round needs a new copy. The copy and the frame
        // are made outside the timed lambda. The stack is not reset between rounds, so it goes on
        // growing and the later rounds meet a deeper stack.
        auto copy = stacking::new_stack_image(source.width(), source.height(), source.channels(),
                                              base::copied_buffer(source.samples()));
        if (!copy) throw std::logic_error("frame copy refused");
        stacking::PreparedFrameOutcome prepared =
            stacking::SourcedRegisteredFrame{hand_made_frame(std::move(*copy), false, weights, weights), std::nullopt};
        // The inner count must stay at 1: the lambda moves the frame away, and a second run would
        // integrate an emptied one. The repeats come from the outer loop instead.
        times.push_back(median_seconds([&] { stacking::integrate_prepared_frame(stack, std::move(prepared)); }, 1));
    }
    std::sort(times.begin(), times.end());
    // With 5 times this is the third smallest, the true median. With 4 times it is also index 2,
    // the upper of the two middle values, and nothing is averaged.
    return times[times.size() / 2];
}

PyResult<PyObject*> time_integration(PyObject*, PyObject* args, PyObject*) {
    PyObject *stack_object, *frame_object;
    int repeats;
    if (!PyArg_ParseTuple(args, "OOi", &stack_object, &frame_object, &repeats)) return fetched_py_error();
    LiveStack& stack = *VANTU_TRY(stack_arg(stack_object));
    // The frame is an array or a capsule from hold_image. A capsule's image is only pointed to,
    // and the caller's arguments keep it alive. Holding the result in a local keeps a copied image
    // valid for the whole run.
    const SourceImage frame = VANTU_TRY(source_image(frame_object));
    const double seconds = [&] {
        ReleasedInterpreterLock unlocked;
        return median_integration_seconds(stack, frame.image(), repeats);
    }();
    return to_python(seconds);
}

// Writes a checkpoint of the stack through a const reference, so the stack can take further frames
// afterwards. The path is converted before the lock is released.
PyResult<PyObject*> save_context(PyObject*, PyObject* args, PyObject*) {
    PyObject *stack_object, *path_object;
    if (!PyArg_ParseTuple(args, "OO", &stack_object, &path_object)) return fetched_py_error();
    const LiveStack& stack = *VANTU_TRY(stack_arg(stack_object));
    const auto path = VANTU_TRY(to_path(path_object));
    auto saved = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::save_live_stack_context(stack, path);
    }();
    if (!saved) return refusal(saved.error());
    return Py_NewRef(Py_None);
}

// One body for two entries. The template argument is the engine function that opens the path, so
// open_context and read_context_file differ only in the method table. A function used here must
// have exactly this signature.
template <std::expected<LiveStack, stacking::StackError> (*open)(const std::filesystem::path&)>
PyResult<PyObject*> open_from_path(PyObject*, PyObject* args, PyObject*) {
    PyObject* path_object;
    if (!PyArg_ParseTuple(args, "O", &path_object)) return fetched_py_error();
    const auto path = VANTU_TRY(to_path(path_object));
    auto opened = [&] {
        ReleasedInterpreterLock unlocked;
        return open(path);
    }();
    return stack_object(std::move(opened));
}

constexpr Parameter retain_parameters[] = {{"stack"}, {"scratch_directory", "None"}};
constexpr ParameterSpec retain_spec{"retain_frames", "", retain_parameters};

// Takes the stack as mutable, since this call changes how the stack treats its frames, whereas the
// reintegration entries only read it. Without scratch_directory the engine receives an empty
// optional and makes its own choice.
PyResult<PyObject*> retain_frames(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(retain_spec, args, kwargs));
    LiveStack& stack = *VANTU_TRY(bound.get("stack", stack_arg));
    const auto scratch = VANTU_TRY(bound.get_optional("scratch_directory", to_path));
    auto retained = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::retain_frames_for_reintegration(stack, scratch);
    }();
    if (!retained) return refusal(retained.error());
    Py_RETURN_NONE;
}

constexpr Parameter reintegrate_parameters[] = {{"stack"},           {"sigma_low", "3.0"}, {"sigma_high", "3.0"},
                                                {"scratch_directory", "None"}, {"threads", "None"},
                                                {"in_pool", "False"}};
constexpr ParameterSpec reintegrate_spec{"reintegrate", "", reintegrate_parameters};

// Reruns the integration over the stack's frames and returns new images in the form of snapshot.
// The stack is const here, so its own accumulators are left alone and the call can be repeated
// with other limits.
PyResult<PyObject*> reintegrate(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(reintegrate_spec, args, kwargs));
    const LiveStack& stack = *VANTU_TRY(bound.get("stack", stack_arg));
    stacking::ReintegrationRequest request;
    // The limits are read as doubles and narrowed to the float the request stores, so 3.1 becomes
    // the nearest float.
    request.sigma_low = static_cast<float>(VANTU_TRY(bound.get_or("sigma_low", to_f64, 3.0)));
    request.sigma_high = static_cast<float>(VANTU_TRY(bound.get_or("sigma_high", to_f64, 3.0)));
    request.scratch_directory = VANTU_TRY(bound.get_optional("scratch_directory", to_path));
    const auto threads = VANTU_TRY(bound.get_optional("threads", to_u64));
    const bool in_pool = VANTU_TRY(bound.get_or("in_pool", to_bool, false));
    // The outer optional exists only because the result is assigned inside a lambda. It is filled
    // on both paths of run, so it can be dereferenced after the block; the inner expected carries
    // a possible StackError.
    std::optional<std::expected<stacking::LiveStackImages, stacking::StackError>> images;
    {
        ReleasedInterpreterLock unlocked;
        // Everything is captured by reference, so the work must be complete before this block
        // ends. That holds for the direct call and for arena.execute, which returns after its
        // function has run; run_in_pool is relied on in the same way.
        auto run = [&] {
            if (in_pool) platform::run_in_pool([&] { images = stacking::reintegrate_live_stack(stack, request); });
            else images = stacking::reintegrate_live_stack(stack, request);
        };
        if (threads) {
            // The control limits the whole TBB scheduler for as long as it lives, and the arena
            // limits the slots for this run. With threads 2 the calling thread gets at most one
            // worker beside it. Both end with this branch, so later calls run with the former
            // limit.
            const tbb::global_control allowed(tbb::global_control::max_allowed_parallelism, *threads);
            tbb::task_arena arena(static_cast<int>(*threads));
            arena.execute(run);
        } else {
            run();
        }
    }
    return images_dict(std::move(*images));
}

constexpr Parameter reintegrate_drizzled_parameters[] = {{"stack"}, {"scale", "1"}, {"drop_shrink", "None"},
                                                         {"scratch_directory", "None"}, {"in_pool", "False"}};
constexpr ParameterSpec reintegrate_drizzled_spec{"reintegrate_drizzled", "", reintegrate_drizzled_parameters};

// Gives the reintegrated stack and the drizzled image with its weight from one engine call. The
// drizzled pair is converted with dimensions of its own, since scale can make it larger than the
// stack's images.
PyResult<PyObject*> reintegrate_drizzled(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(reintegrate_drizzled_spec, args, kwargs));
    const LiveStack& stack = *VANTU_TRY(bound.get("stack", stack_arg));
    stacking::DrizzleOptions drizzle;
    drizzle.scale = VANTU_TRY(bound.get_or("scale", to_u32, 1u));
    // None leaves drop_shrink empty, which differs from passing any number, and lets the engine
    // apply its default.
    drizzle.drop_shrink = VANTU_TRY(bound.get_optional("drop_shrink", to_f32));
    // Only the scratch directory is set. This entry has no sigma arguments, so the request keeps
    // the default limits of its type.
    stacking::ReintegrationRequest request;
    request.scratch_directory = VANTU_TRY(bound.get_optional("scratch_directory", to_path));
    const bool in_pool = VANTU_TRY(bound.get_or("in_pool", to_bool, false));
    std::optional<std::expected<stacking::DrizzledReintegration, stacking::StackError>> results;
    {
        ReleasedInterpreterLock unlocked;
        auto run = [&] { results = stacking::reintegrate_drizzled_live_stack(stack, request, drizzle); };
        if (in_pool) platform::run_in_pool(run);
        else run();
    }
    // The outer optional was filled by run, so only the inner result needs a test. It must come
    // before the next line, which refers into the successful value.
    if (!*results) return refusal(results->error());
    stacking::DrizzleResult& drizzled = (*results)->drizzle;
    // The size is taken before the samples are moved out below. The weight has no size of its own
    // here and uses that of the image.
    const std::size_t w = drizzled.image.width(), h = drizzled.image.height(), c = drizzled.image.channels();
    // Moves only the stack part out of the result, so the reference to the drizzle part stays
    // usable. Each object is held in a PyRef, so a failure in a later conversion frees the earlier
    // ones.
    PyRef snapshot = PyRef::steal(VANTU_TRY(images_dict(std::move((*results)->stack))));
    PyRef image = PyRef::steal(VANTU_TRY(image_to_ndarray(w, h, c, std::move(drizzled.image).take_samples())));
    PyRef weight = PyRef::steal(VANTU_TRY(image_to_ndarray(w, h, c, std::move(drizzled.weight).take_samples())));
    // The "O" format adds a reference for the tuple, and the PyRefs drop theirs on return. Using
    // "N" here would make both sides release the same reference.
    return checked_new(Py_BuildValue("(O(OO))", snapshot.get(), image.get(), weight.get()));
}

// All entries share the signature with keyword arguments, so they use the same wrapper and flags.
// Those that leave the last parameter unnamed parse only the tuple, so their arguments must be
// given by position. The null entry ends the table.
PyMethodDef methods[] = {
    {"accumulate", keywords_method<accumulate>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"open_prepared_stack", keywords_method<open_prepared_stack>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"open_stack_file", keywords_method<open_stack_file>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"push_raw_frame", keywords_method<push_raw_frame>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"integrate_registered", keywords_method<integrate_registered>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"add_calibration_source", keywords_method<add_calibration_source>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"register_input_path", keywords_method<register_input_path>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"list_stack_inputs", keywords_method<list_stack_inputs>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"stack_state", keywords_method<stack_state>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"live_stacker_state", keywords_method<live_stacker_state>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"snapshot", keywords_method<snapshot>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"finish", keywords_method<finish>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"fill_uncovered_pixels", keywords_method<fill_uncovered_pixels>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"validate_calibration_buffers", keywords_method<validate_calibration_buffers>(), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"measure_accumulator_depth", keywords_method<measure_accumulator_depth>(), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"time_integration", keywords_method<time_integration>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"save_context", keywords_method<save_context>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"open_context", keywords_method<open_from_path<stacking::open_live_stack_context>>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"read_context_file", keywords_method<open_from_path<stacking::read_context_file>>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"retain_frames", keywords_method<retain_frames>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reintegrate", keywords_method<reintegrate>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"reintegrate_drizzled", keywords_method<reintegrate_drizzled>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_live_stack_testing(PyObject* module) {
    // The two classes are adopted first, because entries here accept their instances: StackOptions
    // as options and LiveStacker in live_stacker_state. A failure returns -1 before any function
    // has been added to the module.
    if (adopt_class(python::stack_options_class()) < 0) return -1;
    if (adopt_class(python::live_stacker_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
