// Test-only entries of frame opening and frame metadata.
//   open_stack_frame(path) -> dict: samples (float32 array, (h, w) or (h, w, 3)), cards,
//     exposure_seconds, bayer (pattern name or None, x offset, y offset), declared_bounds, path;
//     a StackError raises ValueError with its display text
//   read_frame_metadata(cards, shape, fallback_exposure, fallback_pattern) -> dict: role,
//     is_master, signature (a vantu.FrameSignature), calibration_state (three bools)
// Cards are (keyword, kind, value) tuples, returned as fits_testing returns them.
#include <Python.h>

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "bayer_layout_objects.hpp"
#include "fits_card_objects.hpp"
#include "python/calibration/calibration_matching_classes.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/frames/frame_metadata.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

// Converts the path while the interpreter lock is held, opens the frame without the lock, then
// builds the dict once the lock is back. Each converted part is held in its own PyRef, so when a
// later conversion fails and returns early, the earlier parts are released.
PyObject* open_stack_frame(PyObject*, PyObject* path_object) noexcept {
    return python::guard_object([path_object]() -> PyResult<PyObject*> {
        const auto path = VANTU_TRY(python::to_path(path_object));
        // The frame is assigned inside the inner block but read after it, so it has to be declared
        // here with some value. The cancelled error only fills that slot; the assignment below
        // replaces it.
        std::expected<stacking::SourceFrame, stacking::StackError> frame = std::unexpected(stacking::StackError::cancelled());
        {
            // No Python object may be touched until this block ends and the lock is taken back.
            // That is why the path was converted before it and the error text is turned into an
            // exception after it.
            python::ReleasedInterpreterLock released;
            frame = stacking::open_stack_frame(path);
        }
        if (!frame) return py_error(ErrorKind::value, frame.error().display());
        // card_list reports failure as a null pointer with the Python error already set, so it is
        // checked by hand and that error is fetched.
        python::PyRef cards = python::PyRef::steal(card_list(frame->header_cards));
        if (!cards) return python::fetched_py_error();
        python::PyRef bayer_tuple = python::PyRef::steal(python::checked_new(bayer_layout_tuple(frame->bayer)));
        python::PyRef exposure = python::PyRef::steal(VANTU_TRY(python::to_python(frame->exposure_seconds)));
        python::PyRef bounds = python::PyRef::steal(VANTU_TRY(python::to_python(frame->declared_bounds)));
        python::PyRef frame_path = python::PyRef::steal(VANTU_TRY(python::to_python(frame->path)));
        const auto& image = frame->image;
        // The sizes are copied out before the samples are moved. Arguments of one call are
        // evaluated in no fixed order, so calling width() beside take_samples() could read an
        // image that has already been emptied.
        const std::size_t width = image.width(), height = image.height(), channels = image.channels();
        python::PyRef samples = python::PyRef::steal(
            VANTU_TRY(python::image_to_ndarray(width, height, channels, std::move(frame->image).take_samples())));
        // The O format takes a new reference to each value, so the PyRefs still own theirs and
        // drop them on return. With N the dict would take over references that the PyRefs also
        // release.
        return python::checked_new(Py_BuildValue("{sOsOsOsOsOsO}", "samples", samples.get(), "cards", cards.get(),
                                                 "exposure_seconds", exposure.get(), "bayer", bayer_tuple.get(),
                                                 "declared_bounds", bounds.get(), "path", frame_path.get()));
    });
}

// Reads a tuple of exactly three integers, width first. A colour frame 100 wide and 50 high is
// given as (100, 50, 3), while its samples array has the shape (50, 100, 3). K does no overflow
// check, so values wrap modulo 2^64.
PyResult<stacking::FrameShape> shape_argument(PyObject* object) {
    unsigned long long width, height, channels;
    if (!PyArg_ParseTuple(object, "KKK", &width, &height, &channels)) return python::fetched_py_error();
    return stacking::FrameShape{width, height, channels};
}

// Fails in two ways: a value that is not text is refused by to_text, and text that names no known
// pattern raises ValueError.
PyResult<fits::BayerPattern> pattern_argument(PyObject* object) {
    const std::string name = VANTU_TRY(python::to_text(object));
    const auto pattern = fits::parse_bayer_pattern(name);
    if (!pattern) return py_error(ErrorKind::value, "unknown Bayer pattern");
    return *pattern;
}

// The names must match the strings passed to bound.get and bound.get_optional in
// read_frame_metadata. Only cards has no default and has to be given.
constexpr python::Parameter metadata_parameters[] = {
    {"cards"}, {"shape", "None"}, {"fallback_exposure", "None"}, {"fallback_pattern", "None"}};
constexpr python::ParameterSpec metadata_spec{"read_frame_metadata", "", metadata_parameters};

// Converts the arguments one after another, so the first bad one decides which exception is
// raised. The lock stays held throughout, unlike in open_stack_frame.
PyObject* read_frame_metadata(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return python::guard_object([&]() -> PyResult<PyObject*> {
        const auto bound = VANTU_TRY(python::bind_arguments(metadata_spec, args, kwargs));
        const auto cards = VANTU_TRY(bound.get("cards", python::to_list(fits_card_of)));
        const auto shape = VANTU_TRY(bound.get_optional("shape", shape_argument));
        const auto exposure = VANTU_TRY(bound.get_optional("fallback_exposure", python::to_f64));
        const auto pattern = VANTU_TRY(bound.get_optional("fallback_pattern", pattern_argument));
        const stacking::FrameMetadata metadata = stacking::read_frame_metadata(cards, shape, exposure, pattern);
        python::PyRef signature = python::PyRef::steal(VANTU_TRY(python::create_class_object<python::FrameSignatureInstance>(
            python::frame_signature_class(), metadata.signature)));
        const auto& state = metadata.calibration_state;
        // The role text is wrapped in a std::string because the s format needs a terminating zero;
        // the temporary lives until the call ends, and Py_BuildValue copies the text. (OOO) nests
        // the flags as one tuple: a frame with only its bias subtracted gives (True, False,
        // False).
        return python::checked_new(Py_BuildValue(
            "{sssOsOs(OOO)}", "role", std::string(stacking::frame_role_text(metadata.role)).c_str(), "is_master",
            metadata.is_master ? Py_True : Py_False, "signature", signature.get(), "calibration_state",
            state.bias_subtracted ? Py_True : Py_False, state.dark_subtracted ? Py_True : Py_False,
            state.flat_normalized ? Py_True : Py_False));
    });
}

// The function objects keep pointers into this table, so it must live as long as the module.
// read_frame_metadata takes a third parameter for keywords, so it is cast through a plain function
// pointer to fit PyCFunction, and its flags must include METH_KEYWORDS.
PyMethodDef methods[] = {
    {"open_stack_frame", open_stack_frame, METH_O, nullptr},
    {"read_frame_metadata", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&read_frame_metadata)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns -1 as soon as a step fails. The signature class is adopted because read_frame_metadata
// returns instances of it.
int register_stack_frames_testing(PyObject* module) {
    if (adopt_class(python::frame_signature_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
