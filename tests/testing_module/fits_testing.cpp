// Test-only entries of the FITS reader, for comparison against astropy from pytest.
//   fits_read(path) -> (form, samples, width, height, planes, cards)
//   fits_read_f32(path) -> (samples, width, height, planes)
//   fits_parse_value(text) -> (kind, value)
//   fits_parse_header(bytes) -> (cards, history, comments, length)
// `samples` supports the buffer protocol (numpy.frombuffer wraps it without a copy); cards
// are (keyword, kind, value) tuples. Reader errors raise ValueError with the error's text.
#include <Python.h>

#include <memory>
#include <span>
#include <string>
#include <variant>

#include "fits/fits_card.hpp"
#include "fits_card_objects.hpp"
#include "fits/fits_reader.hpp"
#include "fits/fits_sample_conversion.hpp"
#include "fits/fits_value.hpp"

namespace vantu::testing {

namespace {

// A read-only buffer-protocol object owning one engine sample buffer.
struct SampleArray {
    // The object header must stay first, because the buffer and dealloc functions cast between
    // PyObject and this struct.
    PyObject_HEAD
    std::shared_ptr<void> owner;
    // Points into the buffer that owner keeps alive, so it is valid exactly as long as owner is.
    const void* data;
    Py_ssize_t count;
    Py_ssize_t item_size;
    const char* format;
};

// Null until register_fits_testing has run; wrap_samples needs it to allocate. The reference from
// PyType_FromSpec is kept here and not released.
PyTypeObject* sample_array_type = nullptr;

int sample_array_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    auto* array = reinterpret_cast<SampleArray*>(self);
    // The length is in bytes: 6 float samples give 6 * 4 = 24. The 1 marks the memory read-only,
    // so a request for a writable view fails with BufferError. On success the view holds a
    // reference to self, which keeps the samples alive after the caller drops the array.
    if (PyBuffer_FillInfo(view, self, const_cast<void*>(array->data), array->count * array->item_size, 1, flags) < 0)
        return -1;
    // PyBuffer_FillInfo describes plain bytes, "B", when a format is requested, so the real
    // element code has to be written after it.
    if (flags & PyBUF_FORMAT) view->format = const_cast<char*>(array->format);
    view->itemsize = array->item_size;
    return 0;
}

// PyObject memory is not managed by C++, so owner is destroyed by hand before the memory is freed.
// The type pointer is read first because self is gone after tp_free, and the type is released last
// because each instance of a heap type holds a reference to it.
void sample_array_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    std::destroy_at(&reinterpret_cast<SampleArray*>(self)->owner);
    type->tp_free(self);
    Py_DECREF(type);
}

// Gives the struct-module code for an element type. Whatever is not listed falls through to "d",
// so a new sample type needs a branch of its own or it would be announced as double.
template <class T>
const char* format_of() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "B";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "H";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i";
    else if constexpr (std::is_same_v<T, float>) return "f";
    else return "d";
}

// Moves the buffer into a shared_ptr and builds an array object around it, so the samples are
// handed to Python without copying. The shared_ptr is stored as shared_ptr<void>, which still
// destroys the right Buffer<T>; one object layout thus serves every element type.
template <class T>
PyObject* wrap_samples(base::Buffer<T> buffer) {
    auto* array = PyObject_New(SampleArray, sample_array_type);
    if (array == nullptr) return nullptr;
    auto shared = std::make_shared<base::Buffer<T>>(std::move(buffer));
    // Pointer and size are read from the buffer at its final place, before shared is moved away
    // below.
    array->data = shared->data();
    array->count = static_cast<Py_ssize_t>(shared->size());
    array->item_size = sizeof(T);
    array->format = format_of<T>();
    // PyObject_New allocates without running C++ constructors, so owner is raw memory here. A
    // plain assignment would first try to release a garbage pointer.
    std::construct_at(&array->owner, std::move(shared));
    return reinterpret_cast<PyObject*>(array);
}

PyObject* text_list(std::span<const std::string> texts) {
    return list_of(texts, [](const std::string& text) {
        return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    });
}

// Returns null so that a caller can raise and leave in a single return statement.
PyObject* raise_fits_error(const fits::FitsError& error) {
    PyErr_SetString(PyExc_ValueError, error.text().c_str());
    return nullptr;
}

// Reports failure in two ways. A path that cannot be converted leaves a Python exception set, and
// the not_fits value is only a filler; a file that cannot be opened or read gives a FitsError and
// sets no exception. Callers must check PyErr_Occurred before they look at the error, or the
// filler would replace the real exception.
std::expected<fits::FitsImage, fits::FitsError> read_path(PyObject* path_object) {
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path_object, &encoded)) return std::unexpected(fits::FitsError::not_fits());
    // The path is copied so that the bytes object can be released while the interpreter lock is
    // still held.
    const std::string path(PyBytes_AsString(encoded));
    Py_DECREF(encoded);
    // Declared out here because the thread macros open and close a block of their own. Inside that
    // block the lock is released, so no Python object may be touched.
    std::expected<fits::FitsImage, fits::FitsError> image = std::unexpected(fits::FitsError::not_fits());
    Py_BEGIN_ALLOW_THREADS
    auto file = platform::ReadableFile::open(path);
    image = file ? fits::read_fits(*file) : std::unexpected(fits::FitsError::io(file.error()));
    Py_END_ALLOW_THREADS
    return image;
}

PyObject* fits_read(PyObject*, PyObject* path) {
    auto image = read_path(path);
    if (PyErr_Occurred()) return nullptr;
    if (!image) return raise_fits_error(image.error());
    // Indexed by the sample_form enumerator, so the names must follow its order.
    static const char* const forms[] = {"U8", "U16", "I32", "F32", "F64"};
    const char* form = forms[static_cast<int>(fits::sample_form(image->samples))];
    // The visit moves only the sample buffer out. Cards and dimensions stay in image and are still
    // read below.
    PyObject* samples = std::visit([](auto& buffer) { return wrap_samples(std::move(buffer)); }, image->samples);
    PyObject* cards = samples ? card_list(image->cards) : nullptr;
    // Null cards means that either step failed: the list is not attempted without samples. Only
    // samples can still need releasing.
    if (cards == nullptr) {
        Py_XDECREF(samples);
        return nullptr;
    }
    return Py_BuildValue("(sNKKiN)", form, samples, static_cast<unsigned long long>(image->width),
                         static_cast<unsigned long long>(image->height), image->planes, cards);
}

PyObject* fits_read_f32(PyObject*, PyObject* path) {
    auto image = read_path(path);
    if (PyErr_Occurred()) return nullptr;
    if (!image) return raise_fits_error(image.error());
    // Copied now because the conversion below consumes the image.
    const auto width = image->width, height = image->height;
    const int planes = image->planes;
    // Default-constructed outside the macro block so that it survives into wrap_samples, which
    // needs the lock back because it creates a Python object.
    base::Buffer<float> values;
    Py_BEGIN_ALLOW_THREADS
    values = fits::fits_samples_to_f32(std::move(*image));
    Py_END_ALLOW_THREADS
    PyObject* samples = wrap_samples(std::move(values));
    if (samples == nullptr) return nullptr;
    return Py_BuildValue("(NKKi)", samples, static_cast<unsigned long long>(width),
                         static_cast<unsigned long long>(height), planes);
}

PyObject* fits_parse_value(PyObject*, PyObject* text) {
    Py_ssize_t size;
    // The UTF-8 text is cached inside the str object, so it is not freed here and stays valid
    // while the caller holds the argument. Anything but a str raises TypeError.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) return nullptr;
    return value_tuple(fits::parse_fits_value(std::string_view(utf8, static_cast<std::size_t>(size))));
}

PyObject* fits_parse_header(PyObject*, PyObject* bytes) {
    char* data;
    Py_ssize_t size;
    // Because a size pointer is given, zero bytes inside the data are accepted and counted. The
    // span below refers to the bytes object's own memory without a copy.
    if (PyBytes_AsStringAndSize(bytes, &data, &size) < 0) return nullptr;
    const auto parsed = fits::parse_header_cards(
        std::as_bytes(std::span(data, static_cast<std::size_t>(size))));
    if (!parsed) return raise_fits_error(parsed.error());
    // Each list is built only if the one before it succeeded, so a null comments stands for a
    // failure at any of the three steps. The null-tolerant releases then drop whichever lists
    // exist.
    PyObject* cards = card_list(parsed->header.cards);
    PyObject* history = cards ? text_list(parsed->header.history) : nullptr;
    PyObject* comments = history ? text_list(parsed->header.comments) : nullptr;
    if (comments == nullptr) {
        Py_XDECREF(cards);
        Py_XDECREF(history);
        return nullptr;
    }
    return Py_BuildValue("(NNNn)", cards, history, comments, static_cast<Py_ssize_t>(parsed->length_bytes));
}

// CPython keeps pointers into this table for the functions it creates, so it must have static
// lifetime; the null entry ends it.
PyMethodDef fits_methods[] = {
    {"fits_read", fits_read, METH_O, "fits_read(path) -> (form, samples, width, height, planes, cards)"},
    {"fits_read_f32", fits_read_f32, METH_O, "fits_read_f32(path) -> (samples, width, height, planes)"},
    {"fits_parse_value", fits_parse_value, METH_O, "fits_parse_value(text) -> (kind, value)"},
    {"fits_parse_header", fits_parse_header, METH_O, "fits_parse_header(bytes) -> (cards, history, comments, length)"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Creates the array type before adding the functions, since fits_read and fits_read_f32 allocate
// from it. Returns 0, or -1 with an exception set.
int register_fits_testing(PyObject* module) {
    static PyType_Slot slots[] = {
        {Py_bf_getbuffer, reinterpret_cast<void*>(sample_array_getbuffer)},
        {Py_tp_dealloc, reinterpret_cast<void*>(sample_array_dealloc)},
        {0, nullptr},
    };
    static PyType_Spec spec = {"vantu_testing.SampleArray", sizeof(SampleArray), 0, Py_TPFLAGS_DEFAULT, slots};
    sample_array_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    if (sample_array_type == nullptr) return -1;
    return PyModule_AddFunctions(module, fits_methods);
}

}  // namespace vantu::testing
