// Test-only entries of the stack output writers. Reference cards are (keyword, kind, value)
// tuples as open_stack_frame returns them; output cards add a comment:
// (keyword, kind, value, comment).
//   copy_reference_wcs_cards(output_cards, reference_cards) -> output cards after the copy
//   check_stack_output_name(path) -> None
//   write_stack_image_file(path, image, cards) -> None
//   write_stack_fits(path, image, reference_cards, cards) -> None
//   write_stack_fits_with_counts(path, image, accepted, rejected, reference_cards) -> None
// image is a float32 (h, w) or (h, w, 3) array; a StackError raises ValueError with its
// display text.
#include <Python.h>

#include <vector>

#include "base/result.hpp"
#include "fits_card_objects.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "stacking/output/reference_wcs_cards.hpp"
#include "stacking/output/stack_image_file.hpp"
#include "stacking/output/stack_output_files.hpp"

namespace vantu::testing {
namespace {

using Written = std::expected<void, stacking::StackError>;

// Shared ending of the writer entries and the name check. The caller must get a reference it owns,
// so None is first given a reference of its own by borrow, and release then hands that reference
// over.
PyResult<PyObject*> written_result(const Written& written) {
    if (!written) return py_error(ErrorKind::value, written.error().display());
    return python::PyRef::borrow(Py_None).release();
}

// Extraction comes first, so an unsuitable array is refused before a StackImage is made from it.
// The argument tuple of the calling entry keeps the array referenced until that entry returns.
PyResult<stacking::StackImage> image_of(PyObject* array) {
    return python::borrow_ndarray_image(VANTU_TRY(python::extract_f32_image_arg(array)));
}

// The cards are converted into a C++ vector, which the engine changes in place. The Python list
// passed in stays as it was, and the result is a new list.
PyObject* copy_reference_wcs_cards(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *output_object, *reference_object;
        if (!PyArg_ParseTuple(args, "OO", &output_object, &reference_object)) return python::fetched_py_error();
        // to_list(...) builds a converter, which is then applied to the object. Output cards carry
        // a comment as a fourth field and reference cards do not, so the two lists need different
        // element converters.
        std::vector<fits::HeaderCard> output = VANTU_TRY(python::to_list(header_card_of)(output_object));
        const auto reference = VANTU_TRY(python::to_list(fits_card_of)(reference_object));
        stacking::copy_reference_wcs_cards(output, reference);
        return python::checked_new(list_of(output, [](const fits::HeaderCard& card) -> PyObject* {
            PyObject* payload = value_object(card.value);
            // The Python error is already set here; returning null passes it on instead of
            // building a tuple around a missing value.
            if (payload == nullptr) return nullptr;
            // N hands the payload's reference to the tuple, so it needs no release here; the s
            // fields are copied.
            return Py_BuildValue("(ssNs)", card.keyword.c_str(), kind_name(card.value.kind()), payload,
                                 card.comment.c_str());
        }));
    });
}

// Checks the name for the stack output kind only. None means the name was accepted. The lock is
// kept here, unlike in the writers below.
PyObject* check_stack_output_name(PyObject*, PyObject* path_object) noexcept {
    return python::guard_object([path_object]() -> PyResult<PyObject*> {
        const auto path = VANTU_TRY(python::to_path(path_object));
        return written_result(stacking::check_stack_output_name(path, stacking::StackOutputKind::stack));
    });
}

// Every argument is converted before the lock is released, since conversion reads Python objects;
// the writing itself then works on C++ values only.
PyObject* write_stack_image_file(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *path_object, *array, *cards_object;
        if (!PyArg_ParseTuple(args, "OOO", &path_object, &array, &cards_object)) return python::fetched_py_error();
        const auto path = VANTU_TRY(python::to_path(path_object));
        const stacking::StackImage image = VANTU_TRY(image_of(array));
        auto cards = VANTU_TRY(python::to_list(header_card_of)(cards_object));
        // A default std::expected<void, ...> means success, but the call in the block always
        // replaces it. It is declared outside the block so that the error can be turned into an
        // exception after the lock is back.
        Written written;
        {
            python::ReleasedInterpreterLock released;
            // The cards are not used again, so they are moved; that is why they are not const.
            written = stacking::write_stack_image_file(path, stacking::StackOutputKind::stack, image, std::move(cards));
        }
        return written_result(written);
    });
}

// Takes two card lists in different forms: reference cards as three-field tuples, then output
// cards as four-field tuples. The reference list is only read, while the output cards are given
// away to the writer.
PyObject* write_stack_fits(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *path_object, *array, *reference_object, *cards_object;
        if (!PyArg_ParseTuple(args, "OOOO", &path_object, &array, &reference_object, &cards_object))
            return python::fetched_py_error();
        const auto path = VANTU_TRY(python::to_path(path_object));
        const stacking::StackImage image = VANTU_TRY(image_of(array));
        const auto reference = VANTU_TRY(python::to_list(fits_card_of)(reference_object));
        auto cards = VANTU_TRY(python::to_list(header_card_of)(cards_object));
        Written written;
        {
            python::ReleasedInterpreterLock released;
            written = stacking::write_stack_fits(path, image, reference, std::move(cards));
        }
        return written_result(written);
    });
}

PyObject* write_stack_fits_with_counts(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *path_object, *array, *reference_object;
        unsigned int accepted, rejected;
        if (!PyArg_ParseTuple(args, "OOIIO", &path_object, &array, &accepted, &rejected, &reference_object))
            return python::fetched_py_error();
        const auto path = VANTU_TRY(python::to_path(path_object));
        const stacking::StackImage image = VANTU_TRY(image_of(array));
        const auto reference = VANTU_TRY(python::to_list(fits_card_of)(reference_object));
        Written written;
        {
            python::ReleasedInterpreterLock released;
            written = stacking::write_stack_fits_with_counts(path, image, accepted, rejected, reference);
        }
        return written_result(written);
    });
}

// check_stack_output_name receives the path itself through METH_O. The others receive a tuple that
// they parse, and they accept positional arguments only.
PyMethodDef methods[] = {
    {"copy_reference_wcs_cards", copy_reference_wcs_cards, METH_VARARGS, nullptr},
    {"check_stack_output_name", check_stack_output_name, METH_O, nullptr},
    {"write_stack_image_file", write_stack_image_file, METH_VARARGS, nullptr},
    {"write_stack_fits", write_stack_fits, METH_VARARGS, nullptr},
    {"write_stack_fits_with_counts", write_stack_fits_with_counts, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// No class needs adopting, because the entries here exchange only plain tuples, lists, arrays,
// paths and None.
int register_stack_output_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
