/*
 * Exposes a finished drizzle stack to Python as a read-only object: getters read the held C++
 * result, and one method saves it to disk. The definition sets no constructor, so instances come
 * from C++ code that already has a result. Reading either array attribute builds a new array from
 * the stored samples. The save converts and checks its arguments under the interpreter lock, then
 * releases the lock for the write itself.
 */
#include "python/stacking/drizzle_result_class.hpp"

#include <expected>
#include <string>

#include "base/result.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/stacking/stack_error_conversion.hpp"
#include "python/stacking/output_target_check.hpp"
#include "stacking/output/stack_output_files.hpp"

namespace vantu::python {
namespace {

using I = DrizzleResultInstance;
using R = stacking::DrizzleResult;

// The braces make a narrowing conversion a compile error, so the size reaches to_python as one
// fixed-width type.
PyResult<PyObject*> read_width(const R& r) { return to_python(std::uint64_t{r.image.width()}); }
PyResult<PyObject*> read_height(const R& r) { return to_python(std::uint64_t{r.image.height()}); }
PyResult<PyObject*> read_channels(const R& r) { return to_python(std::uint64_t{r.image.channels()}); }
// Each read of the attribute makes a new array, so changing it in Python leaves the stored result
// as it was, and reading it in a loop copies the whole image every time.
PyResult<PyObject*> read_image(const R& r) { return image_copy_to_ndarray(r.image); }
PyResult<PyObject*> read_weight(const R& r) { return image_copy_to_ndarray(r.weight); }

PyResult<PyObject*> drizzle_result_repr(PyObject* self) {
    const R& r = reinterpret_cast<I*>(self)->value;
    // Width comes first here, so a 6000 by 4000 RGB result prints 6000x4000x3, while the HWC image
    // array has height first.
    return to_python("DrizzleResult(shape=" + std::to_string(r.image.width()) + "x" + std::to_string(r.image.height()) +
                     "x" + std::to_string(r.image.channels()) + ", scale=" + std::to_string(r.scale) +
                     ", accepted_frames=" + std::to_string(r.accepted_frames) + ")");
}

constexpr Parameter write_fits_parameters[] = {{"path"}};
constexpr ParameterSpec write_fits_spec{"write_fits", "DrizzleResult", write_fits_parameters, Receiver::self};
constexpr const char* write_fits_doc =
    "Write the drizzled image as linear FITS (or XISF for a ``.xisf``\n"
    "path), with the reference WCS scaled to the drizzle grid.";

PyResult<PyObject*> write_fits(PyObject* self, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(write_fits_spec, args, kwargs));
    // A reference into the Python object, not a copy; the caller's reference to self keeps it
    // alive through the call.
    const R& result = VANTU_TRY(downcast<I>(drizzle_result_class(), self))->value;
    const std::filesystem::path path = VANTU_TRY(bound.get("path", to_path));
    // The result carries its own inputs, so the target is checked against them before
    // write_drizzle_fits touches the path.
    VANTU_TRY(check_stack_output_target("path", path, stacking::StackOutputKind::stack,
                                        {result.inputs, stacking::ProtectedInputs::Role::stack_inputs}));
    std::expected<void, stacking::StackError> written;
    {
        // This scope must end before the error is converted: building a Python exception or
        // touching None needs the lock, which the destructor takes back. Nothing inside the scope
        // may use the Python API.
        ReleasedInterpreterLock unlocked;
        written = stacking::write_drizzle_fits(path, result);
    }
    if (!written) return std::unexpected(stack_error_to_pyerr(written.error()));
    return Py_NewRef(Py_None);
}

}  // namespace

ClassDefinition& drizzle_result_class() {
    // Built on the first call and returned by reference afterwards, so the downcast in write_fits
    // compares against the same definition that instances are made from.
    static ClassDefinition definition{
        .name = "DrizzleResult",
        .doc_text = "A drizzled stack from :meth:`LiveStacker.reintegrate_drizzled`.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(I),
        .deallocate = &deallocate_instance<I>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<drizzle_result_repr>)}},
        .methods = {{&write_fits_spec, {}, write_fits_doc, keywords_method<write_fits>()}},
        .getters = {computed_getter<I, read_width>("width"), computed_getter<I, read_height>("height"),
                    computed_getter<I, read_channels>("channels"),
                    field_getter<I, &R::scale>("scale", "Output pixels per reference pixel along each axis."),
                    field_getter<I, &R::accepted_frames>("accepted_frames"),
                    field_getter<I, &R::rejected_frames>("rejected_frames"),
                    computed_getter<I, read_image>(
                        "image",
                        "Return a copy of the drizzled linear mean as a 2D mono or HWC RGB\n"
                        "array; samples no drop reached are NaN."),
                    computed_getter<I, read_weight>(
                        "weight",
                        "Return a copy of the total weight behind each output sample: drop\n"
                        "area in output pixels times frame weight.")},
    };
    return definition;
}

}  // namespace vantu::python
