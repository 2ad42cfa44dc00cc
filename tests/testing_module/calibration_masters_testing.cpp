// Test-only entries of master loading, light calibration and the reread of admitted frames. Masters are given as paths and
// read afresh by every call.
//   load_calibration_masters(bias, dark, flat, dark_exposure_seconds) -> dict of the set:
//     bias, dark_signal, flat_response (float32 arrays or None), dark_exposure_seconds,
//     dark_scaling_safe, dark_bayer, flat_bayer ((pattern, x, y)), and the three signatures
//     (vantu.FrameSignature or None)
//   calibrate_light(light, bias, dark, flat, dark_exposure_seconds) -> float32 array: the light
//     file opened, checked against the masters and calibrated with its own exposure and layout
//   apply_calibration_masters(image, bias, dark, flat, dark_exposure_seconds, exposure_seconds,
//     bayer) -> (array, error text or None): the array is returned also after a refusal
//   format_field_mismatch(field, light, master, unit) -> str
//   calibration_sample_loops(light, bias, dark, flat, scale): the calibration loop in place on
//     writable, C-contiguous float32 buffers of one length (for benchmarks)
//   read_file_identity(path) -> (size, seconds, nanoseconds) or None
//   reload_admitted_frame(source, bias, dark, flat, dark_exposure_seconds, full_scale, identity,
//     cosmetic) -> dict: samples, declared_bounds; source a path or None, identity as
//     read_file_identity gives it, cosmetic (low_sigma, high_sigma) or None
// A StackError raises ValueError with its display text.
#include <Python.h>

#include <optional>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "bayer_layout_objects.hpp"
#include "python/calibration/calibration_matching_classes.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/calibration_masters/calibration_sample_loops.hpp"
#include "stacking/calibration_masters/field_mismatch.hpp"
#include "stacking/calibration_masters/light_calibration.hpp"
#include "stacking/calibration_masters/master_loading.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/reload/admitted_frame_reload.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using python::ErrorKind;
using python::py_error;
using python::PyResult;
using Loaded = std::expected<stacking::CalibrationSet, stacking::StackError>;

// A new reference: None for an absent image, otherwise an array. The image is const here, so its
// samples are copied into a vector that can be moved into the array.
PyResult<PyObject*> image_array(const std::optional<stacking::StackImage>& image) {
    if (!image) return python::PyRef::borrow(Py_None).release();
    std::vector<float> samples(image->samples().begin(), image->samples().end());
    return python::image_to_ndarray(image->width(), image->height(), image->channels(), std::move(samples));
}

// None means that there is no layout at all. A layout without a pattern is still a tuple, with
// None as its first item. checked_new takes the null that bayer_layout_tuple may return with an
// error raised.
PyResult<PyObject*> bayer_tuple(const std::optional<stacking::BayerLayout>& bayer) {
    if (!bayer) return python::PyRef::borrow(Py_None).release();
    return python::checked_new(bayer_layout_tuple(*bayer));
}

// Wraps a signature in an instance of the Python class that register_calibration_masters_testing
// adopts, or returns None.
PyResult<PyObject*> signature_object(const std::optional<calibration::FrameSignature>& signature) {
    if (!signature) return python::PyRef::borrow(Py_None).release();
    return python::create_class_object<python::FrameSignatureInstance>(python::frame_signature_class(), *signature);
}

// The master arguments as plain C++ values, converted while the interpreter lock is held so that
// load can run without it.
struct MasterPaths {
    std::optional<std::filesystem::path> bias, dark, flat;
    std::optional<double> dark_exposure_seconds;
};

// Shared by the four entries that take masters. Their parameter lists must all contain these four
// names; an argument that is None or left out stays empty.
PyResult<MasterPaths> master_paths(const python::BoundArguments& bound) {
    return MasterPaths{VANTU_TRY(bound.get_optional("bias", python::to_path)),
                       VANTU_TRY(bound.get_optional("dark", python::to_path)),
                       VANTU_TRY(bound.get_optional("flat", python::to_path)),
                       VANTU_TRY(bound.get_optional("dark_exposure_seconds", python::to_f64))};
}

// Uses no Python objects, and each caller runs it with the interpreter lock released. Nothing is
// kept between calls, so a master file changed on disk is seen by the next call.
Loaded load(const MasterPaths& paths) {
    return stacking::load_calibration_masters(paths.bias, paths.dark, paths.flat, paths.dark_exposure_seconds);
}

constexpr python::Parameter load_parameters[] = {
    {"bias", "None"}, {"dark", "None"}, {"flat", "None"}, {"dark_exposure_seconds", "None"}};
constexpr python::ParameterSpec load_spec{"load_calibration_masters", "", load_parameters};

// A failed conversion or load leaves the lambda as an error result, which guard_object turns into
// what a C entry returns; the function is noexcept, so nothing may be thrown past it.
PyObject* load_calibration_masters(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return python::guard_object([&]() -> PyResult<PyObject*> {
        const auto bound = VANTU_TRY(python::bind_arguments(load_spec, args, kwargs));
        const MasterPaths paths = VANTU_TRY(master_paths(bound));
        // Only a placeholder, because the variable must exist before the unlocked block. load
        // always replaces it, so this cancelled error is not what a caller sees.
        Loaded set = std::unexpected(stacking::StackError::cancelled());
        {
            python::ReleasedInterpreterLock released;
            set = load(paths);
        }
        // Raised only after the block above has ended, since setting a Python exception needs the
        // lock.
        if (!set) return py_error(ErrorKind::value, set.error().display());
        // Each "N" hands its reference over to the dict, so every value must be a new reference,
        // None included; that is why the helpers release a borrowed None instead of returning it
        // bare. The format has one "sN" for each key and must grow with the list.
        return python::checked_new(Py_BuildValue(
            "{sNsNsNsNsNsNsNsNsNsN}", "bias", VANTU_TRY(image_array(set->bias)), "dark_signal",
            VANTU_TRY(image_array(set->dark_signal)), "flat_response", VANTU_TRY(image_array(set->flat_response)),
            "dark_exposure_seconds", VANTU_TRY(python::to_python(set->dark_exposure_seconds)), "dark_scaling_safe",
            VANTU_TRY(python::to_python(set->dark_scaling_safe)), "dark_bayer", VANTU_TRY(bayer_tuple(set->dark_bayer)),
            "flat_bayer", VANTU_TRY(bayer_tuple(set->flat_bayer)), "bias_signature",
            VANTU_TRY(signature_object(set->bias_signature)), "dark_signature",
            VANTU_TRY(signature_object(set->dark_signature)), "flat_signature",
            VANTU_TRY(signature_object(set->flat_signature))));
    });
}

constexpr python::Parameter light_parameters[] = {
    {"light"}, {"bias", "None"}, {"dark", "None"}, {"flat", "None"}, {"dark_exposure_seconds", "None"}};
constexpr python::ParameterSpec light_spec{"calibrate_light", "", light_parameters};

// Runs the whole path for one light file: load the masters, open the light, check the two against
// each other, calibrate. The exposure and the Bayer layout come from the opened file, unlike in
// apply_calibration_masters, where the caller gives them.
PyObject* calibrate_light(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return python::guard_object([&]() -> PyResult<PyObject*> {
        const auto bound = VANTU_TRY(python::bind_arguments(light_spec, args, kwargs));
        const auto light_path = VANTU_TRY(bound.get("light", python::to_path));
        const MasterPaths paths = VANTU_TRY(master_paths(bound));
        std::expected<stacking::SourceFrame, stacking::StackError> light =
            std::unexpected(stacking::StackError::cancelled());
        {
            python::ReleasedInterpreterLock released;
            // The inner lambda gives VANTU_TRY a function returning StackError to leave from. Used
            // directly in the outer lambda, a failed step would return from the entry with the
            // lock still released and with the wrong error type.
            light = [&]() -> std::expected<stacking::SourceFrame, stacking::StackError> {
                const stacking::CalibrationSet set = VANTU_TRY(load(paths));
                stacking::SourceFrame frame = VANTU_TRY(stacking::open_stack_frame(light_path));
                // The check comes before the calibration, which changes frame.image in place, so a
                // mismatch ends the work before any sample is touched.
                VANTU_TRY(stacking::check_masters_for_light(set, frame));
                VANTU_TRY(stacking::apply_calibration_masters(set, frame.image, frame.exposure_seconds, frame.bayer));
                return frame;
            }();
        }
        if (!light) return py_error(ErrorKind::value, light.error().display());
        const stacking::StackImage& image = light->image;
        // Read before the samples are moved out. Inside the call below, the order in which
        // arguments are evaluated is not fixed, so the size could be asked of an emptied image.
        const std::size_t width = image.width(), height = image.height(), channels = image.channels();
        return python::image_to_ndarray(width, height, channels, std::move(light->image).take_samples());
    });
}

// The defaults are all None: without an exposure the calibration is given an empty value, and
// without a layout it is given a default BayerLayout.
constexpr python::Parameter apply_parameters[] = {
    {"image"}, {"bias", "None"}, {"dark", "None"}, {"flat", "None"}, {"dark_exposure_seconds", "None"},
    {"exposure_seconds", "None"}, {"bayer", "None"}};
constexpr python::ParameterSpec apply_spec{"apply_calibration_masters", "", apply_parameters};

// Calibrates samples given as an array, without the check_masters_for_light step of
// calibrate_light. A StackError does not raise here: it comes back as text beside the array, so a
// test can see what state a refusal leaves the image in.
PyObject* apply_calibration_masters(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return python::guard_object([&]() -> PyResult<PyObject*> {
        const auto bound = VANTU_TRY(python::bind_arguments(apply_spec, args, kwargs));
        stacking::StackImage image =
            VANTU_TRY(python::borrow_ndarray_image(VANTU_TRY(bound.get("image", python::extract_f32_image_arg))));
        const MasterPaths paths = VANTU_TRY(master_paths(bound));
        const auto exposure = VANTU_TRY(bound.get_optional("exposure_seconds", python::to_f64));
        const auto bayer = VANTU_TRY(bound.get_optional("bayer", bayer_layout_of)).value_or(stacking::BayerLayout{});
        // Starts out as success, but the lambda below always assigns it.
        std::expected<void, stacking::StackError> applied;
        {
            python::ReleasedInterpreterLock released;
            applied = [&]() -> std::expected<void, stacking::StackError> {
                // If the masters cannot be loaded, the lambda ends here and the image is returned
                // with its samples as they were passed in.
                const stacking::CalibrationSet set = VANTU_TRY(load(paths));
                return stacking::apply_calibration_masters(set, image, exposure, bayer);
            }();
        }
        // None on success, otherwise the display text. The PyRef owns it, so it is released if
        // building the array fails.
        python::PyRef error = python::PyRef::steal(
            VANTU_TRY(python::to_python(applied ? std::nullopt : std::optional(applied.error().display()))));
        const std::size_t width = image.width(), height = image.height(), channels = image.channels();
        PyObject* array = VANTU_TRY(python::image_to_ndarray(width, height, channels, std::move(image).take_samples()));
        // "N" gives the array reference to the tuple, while "O" adds a reference of its own
        // because error still drops its reference at the end of the scope. Swapping the two would
        // leak one object and release the other twice.
        return python::checked_new(Py_BuildValue("(NO)", array, error.get()));
    });
}

// Takes positional arguments only. The two texts are borrowed from the argument tuple, which
// outlives the call.
PyObject* format_field_mismatch(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        const char *field, *unit;
        PyObject *light, *master;
        if (!PyArg_ParseTuple(args, "sOOs", &field, &light, &master, &unit)) return python::fetched_py_error();
        // None becomes an empty value, so a test can format a mismatch in which one side has no
        // value.
        std::optional<double> light_value, master_value;
        if (light != Py_None) light_value = VANTU_TRY(python::to_f64(light));
        if (master != Py_None) master_value = VANTU_TRY(python::to_f64(master));
        return python::to_python(stacking::format_field_mismatch(field, light_value, master_value, unit));
    });
}

// A float32 buffer held for the call.
class FloatBuffer {
public:
    // Acquires the buffer and checks its type. PyBUF_FORMAT is needed for the check below, because
    // without it the exporter leaves the format null; contiguity lets samples() treat the memory
    // as one run.
    static PyResult<FloatBuffer> of(PyObject* object, int flags) {
        FloatBuffer buffer;
        if (PyObject_GetBuffer(object, &buffer.view_, flags | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0)
            return python::fetched_py_error();
        // Set before the type check, so that a refused buffer is released by the destructor on the
        // way out.
        buffer.held_ = true;
        // The size alone is not enough: an int32 buffer also has 4-byte items, but its format is
        // not "f".
        if (buffer.view_.itemsize != 4 || std::string_view(buffer.view_.format) != "f")
            return py_error(ErrorKind::type, "expected a float32 buffer");
        return buffer;
    }
    // Clears the other object's flag, so the buffer is released once, by the last holder.
    // Returning from of() depends on this move.
    FloatBuffer(FloatBuffer&& other) noexcept : view_(other.view_), held_(std::exchange(other.held_, false)) {}
    // Releasing a buffer needs the interpreter lock, so an instance must not be destroyed inside a
    // block that has released it.
    ~FloatBuffer() {
        if (held_) PyBuffer_Release(&view_);
    }
    // The view's length is in bytes: 4096 bytes give 1024 samples. The span is writable for every
    // buffer, but only one acquired with PyBUF_WRITABLE may be written through it.
    std::span<float> samples() const {
        return {static_cast<float*>(view_.buf), static_cast<std::size_t>(view_.len) / sizeof(float)};
    }

private:
    FloatBuffer() = default;
    Py_buffer view_{};
    // True only while this object has a buffer to release: not before PyObject_GetBuffer succeeds,
    // and not after a move.
    bool held_ = false;
};

// Runs the bare sample loop, with no files, checks or copies around it, so that a benchmark times
// little else. The result is left in the light buffer and None is returned.
PyObject* calibration_sample_loops(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *light_object, *bias_object, *dark_object, *flat_object;
        float scale;
        if (!PyArg_ParseTuple(args, "OOOOf", &light_object, &bias_object, &dark_object, &flat_object, &scale))
            return python::fetched_py_error();
        // Only the light is changed, so only it asks for writable memory; a read-only array is
        // refused here with Python's own error. The masters may be read-only.
        const FloatBuffer light = VANTU_TRY(FloatBuffer::of(light_object, PyBUF_WRITABLE));
        const FloatBuffer bias = VANTU_TRY(FloatBuffer::of(bias_object, PyBUF_SIMPLE));
        const FloatBuffer dark = VANTU_TRY(FloatBuffer::of(dark_object, PyBUF_SIMPLE));
        const FloatBuffer flat = VANTU_TRY(FloatBuffer::of(flat_object, PyBUF_SIMPLE));
        {
            // The four buffers are declared outside this block, so they stay held during the loop
            // and are released once the lock is back.
            python::ReleasedInterpreterLock released;
            stacking::calibrate_samples(light.samples(), {bias.samples(), dark.samples(), scale, flat.samples()});
        }
        return python::PyRef::borrow(Py_None).release();
    });
}

// Registered with METH_O, so the second parameter is the path itself and not a tuple. A file whose
// identity cannot be read gives None instead of an error.
PyObject* read_file_identity(PyObject*, PyObject* path_object) noexcept {
    return python::guard_object([path_object]() -> PyResult<PyObject*> {
        const auto identity = platform::read_file_identity(VANTU_TRY(python::to_path(path_object)));
        if (!identity) return python::PyRef::borrow(Py_None).release();
        // The casts match the format's "K" and "I". Variable arguments are not converted to the
        // type the format expects, so a value of another width would be misread.
        return python::checked_new(Py_BuildValue("(KKI)", static_cast<unsigned long long>(identity->size),
                                                 static_cast<unsigned long long>(identity->modified_seconds),
                                                 static_cast<unsigned int>(identity->modified_nanoseconds)));
    });
}

// The reverse of read_file_identity: takes the tuple that it returns, in the same order, so a test
// can pass an identity straight on or change one number to make it differ.
PyResult<platform::FileIdentity> identity_argument(PyObject* object) {
    unsigned long long size, seconds;
    unsigned int nanoseconds;
    if (!PyArg_ParseTuple(object, "KKI", &size, &seconds, &nanoseconds)) return python::fetched_py_error();
    return platform::FileIdentity{size, seconds, nanoseconds};
}

// Reads (low_sigma, high_sigma) in that order. The values are passed on without a range check.
PyResult<stacking::ImpulseFilterOptions> cosmetic_argument(PyObject* object) {
    float low, high;
    if (!PyArg_ParseTuple(object, "ff", &low, &high)) return python::fetched_py_error();
    return stacking::ImpulseFilterOptions{low, high};
}

constexpr python::Parameter reload_parameters[] = {
    {"source"}, {"bias", "None"}, {"dark", "None"}, {"flat", "None"}, {"dark_exposure_seconds", "None"},
    {"full_scale", "None"}, {"identity", "None"}, {"cosmetic", "None"}};
constexpr python::ParameterSpec reload_spec{"reload_admitted_frame", "", reload_parameters};

// Loads the masters afresh and reloads one frame with them, then returns its samples and declared
// bounds. An empty source is allowed through, so the answer to a frame without a file can be
// tested too.
PyObject* reload_admitted_frame(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return python::guard_object([&]() -> PyResult<PyObject*> {
        const auto bound = VANTU_TRY(python::bind_arguments(reload_spec, args, kwargs));
        const auto path = VANTU_TRY(bound.get_optional("source", python::to_path));
        const MasterPaths paths = VANTU_TRY(master_paths(bound));
        std::optional<stacking::AdmittedFrameSource> source;
        // The full scale and identity belong to the source. Without a path they are not even
        // converted, so a wrong type in them goes unnoticed.
        if (path) {
            // Converted as a double and then narrowed to the float that the source holds; None
            // stays empty and does not become 0.
            const auto full_scale = VANTU_TRY(bound.get_optional("full_scale", python::to_f64));
            source = stacking::AdmittedFrameSource{
                *path, full_scale ? std::optional(static_cast<float>(*full_scale)) : std::nullopt,
                VANTU_TRY(bound.get_optional("identity", identity_argument))};
        }
        const auto cosmetic = VANTU_TRY(bound.get_optional("cosmetic", cosmetic_argument));
        std::expected<stacking::SourceFrame, stacking::StackError> frame =
            std::unexpected(stacking::StackError::cancelled());
        {
            python::ReleasedInterpreterLock released;
            frame = [&]() -> std::expected<stacking::SourceFrame, stacking::StackError> {
                // A master that fails to load ends the work here, before the frame's own file is
                // read, so its error is the one reported.
                const stacking::CalibrationSet set = VANTU_TRY(load(paths));
                return stacking::reload_admitted_frame(cosmetic, source, set);
            }();
        }
        if (!frame) return py_error(ErrorKind::value, frame.error().display());
        // Owned by a PyRef, so it is released if making the samples array fails below.
        python::PyRef bounds = python::PyRef::steal(VANTU_TRY(python::to_python(frame->declared_bounds)));
        const stacking::StackImage& image = frame->image;
        const std::size_t width = image.width(), height = image.height(), channels = image.channels();
        PyObject* samples =
            VANTU_TRY(python::image_to_ndarray(width, height, channels, std::move(frame->image).take_samples()));
        // The samples reference is handed over with "N"; the bounds are added with "O" because the
        // PyRef keeps and later drops its own.
        return python::checked_new(Py_BuildValue("{sNsO}", "samples", samples, "declared_bounds", bounds.get()));
    });
}

// The method table has one pointer type, for functions of two arguments, while these take three.
// The METH_KEYWORDS flag makes Python call them with all three, so an entry made here must carry
// that flag. The step through void (*)() keeps compilers from warning about the mismatched cast.
template <auto function>
PyCFunction keywords_entry() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The flags must fit each function's signature: keyword entries take three arguments, METH_VARARGS
// alone gives a tuple, and METH_O gives the bare object. The row of nulls ends the table.
PyMethodDef methods[] = {
    {"load_calibration_masters", keywords_entry<&load_calibration_masters>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"calibrate_light", keywords_entry<&calibrate_light>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"apply_calibration_masters", keywords_entry<&apply_calibration_masters>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"format_field_mismatch", format_field_mismatch, METH_VARARGS, nullptr},
    {"calibration_sample_loops", calibration_sample_loops, METH_VARARGS, nullptr},
    {"read_file_identity", read_file_identity, METH_O, nullptr},
    {"reload_admitted_frame", keywords_entry<&reload_admitted_frame>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The signature class is adopted first, because load_calibration_masters creates instances of it.
// Returns 0, or -1 if either step fails, in which case the functions may not have been added.
int register_calibration_masters_testing(PyObject* module) {
    if (adopt_class(python::frame_signature_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
