/*
 * Inspects NumPy array arguments and wraps engine buffers as NumPy arrays without copying the
 * samples. For a result, the shape is checked against the buffer's length, the buffer moves into a
 * Python owner object, and an array is created over the owner's memory with that owner as its
 * base. The buffer is therefore freed when NumPy drops its last reference to the owner. The API
 * table is loaded before the first NumPy call on either path, and a process-wide counter follows
 * the live owners.
 */
#include "python/binding/numpy_arrays.hpp"

#include <atomic>
#include <limits>
#include <string>
#include <variant>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "python/binding/class_object.hpp"

namespace vantu::python {
namespace {

int type_number(ElementType type) {
    switch (type) {
        case ElementType::boolean: return NPY_BOOL;
        case ElementType::u8: return NPY_UINT8;
        case ElementType::u16: return NPY_UINT16;
        case ElementType::i32: return NPY_INT32;
        case ElementType::u32: return NPY_UINT32;
        case ElementType::f32: return NPY_FLOAT32;
        case ElementType::f64: return NPY_FLOAT64;
    }
    throw InternalFailureError("unknown array element type");
}

template <class Element>
constexpr ElementType element_type_of() {
    if constexpr (std::is_same_v<Element, std::uint8_t>) return ElementType::u8;
    if constexpr (std::is_same_v<Element, std::int32_t>) return ElementType::i32;
    if constexpr (std::is_same_v<Element, std::uint32_t>) return ElementType::u32;
    if constexpr (std::is_same_v<Element, float>) return ElementType::f32;
    if constexpr (std::is_same_v<Element, double>) return ElementType::f64;
}

std::atomic<std::size_t> live_buffers{0};

// The base object of a result array: it holds the engine buffer the array's data points into.
class OwnedArrayBuffer {
public:
    using Buffer = std::variant<std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<std::uint32_t>,
                                std::vector<float>, std::vector<double>, base::Buffer<std::uint8_t>,
                                base::Buffer<std::uint32_t>, base::Buffer<float>>;
    explicit OwnedArrayBuffer(Buffer buffer) : buffer_(std::move(buffer)) { live_buffers.fetch_add(1); }
    // The moved-from object still runs its destructor, which subtracts one, so the new object must
    // add one. Building a temporary gives 1, moving it into the instance gives 2, and destroying
    // the temporary brings the count back to 1.
    OwnedArrayBuffer(OwnedArrayBuffer&& other) noexcept : buffer_(std::move(other.buffer_)) {
        live_buffers.fetch_add(1);
    }
    OwnedArrayBuffer& operator=(OwnedArrayBuffer&&) = delete;
    ~OwnedArrayBuffer() { live_buffers.fetch_sub(1); }

    void* data() {
        // A zero-length array still needs an address NumPy will never read.
        static std::max_align_t no_samples;
        void* data = std::visit([](auto& vector) -> void* { return vector.data(); }, buffer_);
        return data != nullptr ? data : &no_samples;
    }

private:
    // Holding one of several storage types lets a single Python class own every kind of result
    // buffer.
    Buffer buffer_;
};

using OwnerInstance = FrozenInstance<OwnedArrayBuffer>;

ClassDefinition& array_buffer_owner_class() {
    static ClassDefinition definition{
        .name = "ArrayBufferOwner",
        .doc_text = "Owns the memory of an array returned by vantu.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(OwnerInstance),
        .deallocate = &deallocate_instance<OwnerInstance>,
        .special_slots = {},
        .methods = {},
        .getters = {},
    };
    return definition;
}

// The dimensions as NumPy takes them, checked against the buffer's length.
PyResult<std::vector<npy_intp>> checked_dimensions(std::size_t length, std::size_t element_size,
                                                   std::span<const std::size_t> shape) {
    // Starts at 1, so an empty shape needs exactly one value. Shape (2, 3) of float gives a
    // product of 6 and 24 bytes, and a buffer of any other length than 6 is refused; a zero extent
    // requires an empty buffer.
    std::size_t product = 1;
    std::vector<npy_intp> dimensions;
    for (std::size_t extent : shape) {
        const auto next = base::checked_mul(product, extent);
        // The extent is tested on its own because an earlier zero keeps the product at 0, which
        // would let an extent too large for npy_intp through to the cast below.
        if (!next || extent > static_cast<std::size_t>(NPY_MAX_INTP))
            return py_error(ErrorKind::runtime, "result array shape overflows");
        product = *next;
        dimensions.push_back(static_cast<npy_intp>(extent));
    }
    const auto bytes = base::checked_mul(product, element_size);
    // NumPy counts bytes in a signed npy_intp, so the byte size has to fit as well as the element
    // count.
    if (!bytes || *bytes > static_cast<std::size_t>(NPY_MAX_INTP))
        return py_error(ErrorKind::runtime, "result array shape overflows");
    if (length != product) {
        const char* relation = length < product ? ", fewer than the " : ", more than the ";
        return py_error(ErrorKind::runtime, "result buffer holds " + std::to_string(length) + " values" + relation +
                                                std::to_string(product) + " its shape needs");
    }
    return dimensions;
}

}  // namespace

PyResult<PyArrayObject*> ndarray_or_null(PyObject* object) {
    // PyArray_Check reads the array type out of the API table, so the table must be loaded first.
    VANTU_TRY(load_numpy_api());
    if (!PyArray_Check(object)) return nullptr;
    return reinterpret_cast<PyArrayObject*>(object);
}

PyResult<PyRef> in_native_byte_order(PyObject* object) {
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(object));
    // Objects that are not arrays pass through unchanged for the caller to judge. Both outcomes
    // give the caller a reference of its own.
    if (array == nullptr || PyArray_ISNOTSWAPPED(array)) return PyRef::borrow(object);
    PyArray_Descr* native = PyArray_DescrNewByteorder(PyArray_DESCR(array), NPY_NATIVE);
    if (native == nullptr) return fetched_py_error();
    const int fortran_order = PyArray_IS_C_CONTIGUOUS(array) ? 0 : 1;
    // The cast takes over the descriptor's reference.
    PyObject* copy = PyArray_CastToType(array, native, fortran_order);
    if (copy == nullptr) return fetched_py_error();
    return PyRef::steal(copy);
}

bool has_element_type(PyArrayObject* array, ElementType type) {
    // Needs the API table already loaded, which holds for an array obtained from ndarray_or_null.
    // The descriptor comes back as a new reference and is dropped after the comparison.
    PyArray_Descr* wanted = PyArray_DescrFromType(type_number(type));
    if (wanted == nullptr) python_api_failed();
    // Equivalence is wider than equal type numbers: where int and long both have 32 bits, either
    // one matches i32. A byte-swapped element type does not match, so such arrays go through
    // in_native_byte_order first if they are to be accepted.
    const bool equivalent = PyArray_EquivTypes(PyArray_DESCR(array), wanted) != 0;
    Py_DECREF(wanted);
    return equivalent;
}

namespace {

// Storage is a std::vector or a base::Buffer of Element, an alternative of OwnedArrayBuffer.
template <class Element, class Storage>
PyResult<PyObject*> array_over_storage(Storage buffer, std::span<const std::size_t> shape) {
    VANTU_TRY(load_numpy_api());
    // Checked while the buffer is still a local, so a refused shape frees it on return and no
    // owner object is created.
    auto dimensions = VANTU_TRY(checked_dimensions(buffer.size(), sizeof(Element), shape));
    auto owner_object =
        create_class_object<OwnerInstance>(array_buffer_owner_class(), OwnedArrayBuffer(std::move(buffer)));
    if (!owner_object) {
        // Puts the creation error in place as the Python exception before the internal failure is
        // reported.
        std::move(owner_object).error().raise();
        python_api_failed();
    }
    PyRef owner = PyRef::steal(*owner_object);
    // Read only once the buffer has reached its final place inside the owner, so the address
    // cannot refer to storage left behind by a move.
    void* data = reinterpret_cast<OwnerInstance*>(owner.get())->value.data();
    // With null strides NumPy derives C-order ones from the shape, and since a data pointer is
    // given it neither allocates nor frees the samples. If creation fails, `owner` still holds the
    // buffer and releases it.
    PyRef array = PyRef::steal(checked_new(PyArray_New(&PyArray_Type, static_cast<int>(dimensions.size()),
                                                       dimensions.data(), type_number(element_type_of<Element>()),
                                                       nullptr, data, 0, NPY_ARRAY_CARRAY, nullptr)));
    // PyArray_SetBaseObject takes over the owner's reference even when it fails, hence release()
    // and not get().
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) < 0)
        python_api_failed();
    return array.release();
}

}  // namespace

template <class Element>
PyResult<PyObject*> array_over_buffer(std::vector<Element> buffer, std::span<const std::size_t> shape) {
    return array_over_storage<Element>(std::move(buffer), shape);
}

template <class Element>
PyResult<PyObject*> array_over_buffer(base::Buffer<Element> buffer, std::span<const std::size_t> shape) {
    return array_over_storage<Element>(std::move(buffer), shape);
}

// The template bodies are visible only here, so callers link against these instantiations. A new
// element or storage type needs a line here, an alternative in OwnedArrayBuffer::Buffer and a
// branch in element_type_of.
template PyResult<PyObject*> array_over_buffer(std::vector<std::uint8_t>, std::span<const std::size_t>);
template PyResult<PyObject*> array_over_buffer(std::vector<std::int32_t>, std::span<const std::size_t>);
template PyResult<PyObject*> array_over_buffer(std::vector<std::uint32_t>, std::span<const std::size_t>);
template PyResult<PyObject*> array_over_buffer(std::vector<float>, std::span<const std::size_t>);
template PyResult<PyObject*> array_over_buffer(std::vector<double>, std::span<const std::size_t>);
template PyResult<PyObject*> array_over_buffer(base::Buffer<std::uint8_t>, std::span<const std::size_t>);
template PyResult<PyObject*> array_over_buffer(base::Buffer<std::uint32_t>, std::span<const std::size_t>);
template PyResult<PyObject*> array_over_buffer(base::Buffer<float>, std::span<const std::size_t>);

std::size_t live_array_buffers() { return live_buffers.load(); }

}  // namespace vantu::python
