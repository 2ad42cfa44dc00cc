// Test-only entries of the stack options document, the frame signature JSON and the JSON
// number layout. Failures of a read raise ValueError with the reader's display text.
//   stack_options_json(options) -> str                the document of a vantu.StackOptions (None: defaults)
//   reread_stack_options_json(bytes) -> str           read the whole document, write it again
//   validate_stack_options_json(bytes) -> str | None  read it, then the StackError display of validation
//   frame_signature_json(signature) -> bytes          the JSON of a vantu.FrameSignature
//   reread_frame_signature_json(bytes) -> bytes       read a signature document, write it again
//   format_json_f64(x) / format_json_f32(x) -> str    the number layout (x rounded to f32 first)
//   read_json_f64(bytes) / read_json_f32(bytes) -> float
#include <Python.h>

#include <string>
#include <string_view>

#include "base/float_text.hpp"
#include "base/json/json_pull_reader.hpp"
#include "base/result.hpp"
#include "calibration/frame_signature_json.hpp"
#include "python/calibration/calibration_matching_classes.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/stacking/stack_options_class.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/options/stack_options_json_reader.hpp"
#include "stacking/options/stack_options_json_writer.hpp"
#include "stacking/options/stack_options_validation.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using python::ErrorKind;
using python::py_error;
using python::PyResult;

// Returns a view of the bytes object's own buffer without copying, so the view must not outlive
// the argument. Anything but bytes, such as str, raises TypeError. Because the size is requested
// too, zero bytes inside the data are accepted and kept.
PyResult<std::string_view> bytes_argument(PyObject* object) {
    char* data;
    Py_ssize_t size;
    if (PyBytes_AsStringAndSize(object, &data, &size) < 0) return python::fetched_py_error();
    return std::string_view(data, static_cast<std::size_t>(size));
}

// The length is passed explicitly, so the text is not cut at a zero byte.
PyResult<PyObject*> to_bytes(const std::string& text) {
    return python::checked_new(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// Bridges the JSON reader's result type to the binding's. The result is taken by value so that the
// parsed object can be moved out instead of copied.
template <class T>
PyResult<T> read_or_value_error(base::JsonResult<T> read) {
    if (!read) return py_error(ErrorKind::value, read.error().display());
    return std::move(*read);
}

// Shared by the reread and validate entries, so a document that cannot be read fails the same way
// in both: a ValueError, or a TypeError if the argument is not bytes.
PyResult<stacking::StackOptions> read_document(PyObject* text) {
    const std::string_view bytes = VANTU_TRY(bytes_argument(text));
    return read_or_value_error(base::read_json_document(bytes, stacking::read_stack_options_json));
}

// The serializer writes into a string given by reference; this wrapper gives it an empty one and
// returns the text, so calls can be nested in one expression.
std::string written(const stacking::StackOptions& options) {
    std::string out;
    stacking::serialize_stack_options_json(options, out);
    return out;
}

// Conversion of the argument comes first; if it fails, the lambda returns the error and nothing is
// serialized.
PyObject* stack_options_json(PyObject*, PyObject* object) noexcept {
    return python::guard_object([object]() -> PyResult<PyObject*> {
        return python::to_python(written(VANTU_TRY(python::stack_options_argument(object))));
    });
}

// The text returned is laid out by the writer, not copied from the input, so comparing the two
// shows what a read and a write change.
PyObject* reread_stack_options_json(PyObject*, PyObject* text) noexcept {
    return python::guard_object(
        [text]() -> PyResult<PyObject*> { return python::to_python(written(VANTU_TRY(read_document(text)))); });
}

// Keeps two kinds of failure apart. A document that cannot be read raises ValueError, while one
// that reads well but breaks a validation rule returns the rule's message as an ordinary str.
PyObject* validate_stack_options_json(PyObject*, PyObject* text) noexcept {
    return python::guard_object([text]() -> PyResult<PyObject*> {
        const auto valid = stacking::validate_stack_options(VANTU_TRY(read_document(text)));
        // This macro returns from the lambda, not from the outer function; guard_object then
        // receives None as a successful result.
        if (valid) Py_RETURN_NONE;
        return python::to_python(valid.error().display());
    });
}

// Gives bytes rather than str, so the output can be passed straight to
// reread_frame_signature_json, which accepts only bytes.
PyObject* frame_signature_json(PyObject*, PyObject* object) noexcept {
    return python::guard_object([object]() -> PyResult<PyObject*> {
        std::string out;
        calibration::serialize_frame_signature_json(VANTU_TRY(python::frame_signature_argument(object)), out);
        return to_bytes(out);
    });
}

// Goes from bytes to a FrameSignature and back to bytes. The signature is complete before writing
// starts, so a read error never yields partial output.
PyObject* reread_frame_signature_json(PyObject*, PyObject* text) noexcept {
    return python::guard_object([text]() -> PyResult<PyObject*> {
        const std::string_view bytes = VANTU_TRY(bytes_argument(text));
        const calibration::FrameSignature signature =
            VANTU_TRY(read_or_value_error(base::read_json_document(bytes, calibration::read_frame_signature_json)));
        std::string out;
        calibration::serialize_frame_signature_json(signature, out);
        return to_bytes(out);
    });
}

// Passes the value through as a double, without the narrowing that format_json_f32 applies.
PyObject* format_json_f64(PyObject*, PyObject* value) noexcept {
    return python::guard_object([value]() -> PyResult<PyObject*> {
        return python::to_python(base::format_json_f64(VANTU_TRY(python::to_f64(value))));
    });
}

// The value is narrowed before it is laid out. An f32 holds 24 significant bits, so 16777217 is
// formatted as 16777216.
PyObject* format_json_f32(PyObject*, PyObject* value) noexcept {
    return python::guard_object([value]() -> PyResult<PyObject*> {
        return python::to_python(base::format_json_f32(VANTU_TRY(python::to_f32(value))));
    });
}

// Treats the whole input as a JSON document that is a single number. read_f64 is a member of the
// reader, so a lambda wraps it into the callable that read_json_document expects.
PyObject* read_json_f64(PyObject*, PyObject* text) noexcept {
    return python::guard_object([text]() -> PyResult<PyObject*> {
        const std::string_view bytes = VANTU_TRY(bytes_argument(text));
        return python::to_python(VANTU_TRY(read_or_value_error(
            base::read_json_document(bytes, [](base::JsonPullReader& reader) { return reader.read_f64(); }))));
    });
}

// Same path as read_json_f64, but the number is read as an f32 and then widened, since a Python
// float is a double. The text 0.1 therefore comes back as 0.10000000149011612.
PyObject* read_json_f32(PyObject*, PyObject* text) noexcept {
    return python::guard_object([text]() -> PyResult<PyObject*> {
        const std::string_view bytes = VANTU_TRY(bytes_argument(text));
        return python::to_python(VANTU_TRY(read_or_value_error(
            base::read_json_document(bytes, [](base::JsonPullReader& reader) { return reader.read_f32(); }))));
    });
}

// With METH_O each function receives its one argument directly, not in a tuple, so none of them
// parses arguments. The null row ends the table.
PyMethodDef methods[] = {
    {"stack_options_json", stack_options_json, METH_O, nullptr},
    {"reread_stack_options_json", reread_stack_options_json, METH_O, nullptr},
    {"validate_stack_options_json", validate_stack_options_json, METH_O, nullptr},
    {"frame_signature_json", frame_signature_json, METH_O, nullptr},
    {"reread_frame_signature_json", reread_frame_signature_json, METH_O, nullptr},
    {"format_json_f64", format_json_f64, METH_O, nullptr},
    {"format_json_f32", format_json_f32, METH_O, nullptr},
    {"read_json_f64", read_json_f64, METH_O, nullptr},
    {"read_json_f32", read_json_f32, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Both classes are adopted because entries here take their instances as arguments.
// register_stack_frames_testing adopts the frame signature class as well, so adopt_class sees it
// twice when both groups are registered.
int register_stack_options_testing(PyObject* module) {
    if (adopt_class(python::stack_options_class()) < 0) return -1;
    if (adopt_class(python::frame_signature_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
