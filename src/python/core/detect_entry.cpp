// detect(image, *, sigma, max_stars, tile_size, min_area, max_area, max_elongation,
// ignore_border): the star detector on a 2-D float32 or uint8 array, read in place.
#include "python/core/detect_entry.hpp"

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "core/detect/detect.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/core/star_class.hpp"

namespace vantu::python {
namespace {

// `image` may be given by position; the rest go through `keyword`. The quoted defaults are text,
// while the values really used come from a default-built DetectOptions, so a change there must be
// repeated here.
constexpr Parameter detect_parameters[] = {
    {"image"},
    keyword("sigma", "4.0"),
    keyword("max_stars", "500"),
    keyword("tile_size", "64"),
    keyword("min_area", "3"),
    keyword("max_area", "20000"),
    keyword("max_elongation", "2.5"),
    keyword("ignore_border", "0"),
};
constexpr ParameterSpec detect_spec{"detect", "", detect_parameters};

// Reads each option with the engine's own default as its fallback, and stops at the first value
// that is refused. Range rules sit in the converters, except for the zero check on the tile size.
PyResult<core::DetectOptions> detect_options(const BoundArguments& bound) {
    const core::DetectOptions defaults;
    core::DetectOptions options;
    options.sigma = VANTU_TRY(bound.get_or("sigma", to_f32_in(positive), defaults.sigma));
    options.max_stars = VANTU_TRY(bound.get_or("max_stars", to_u64, defaults.max_stars));
    options.tile_size = VANTU_TRY(bound.get_or("tile_size", to_u32, defaults.tile_size));
    options.min_area = VANTU_TRY(bound.get_or("min_area", to_u32, defaults.min_area));
    options.max_area = VANTU_TRY(bound.get_or("max_area", to_u32, defaults.max_area));
    // A value below 1.0 is refused: a ratio of the longer to the shorter side cannot be smaller
    // than that.
    options.max_elongation = VANTU_TRY(bound.get_or("max_elongation", to_f32_in(at_least(1.0)), defaults.max_elongation));
    options.ignore_border = VANTU_TRY(bound.get_or("ignore_border", to_u32, defaults.ignore_border));
    // The tile grid divides by it.
    if (options.tile_size == 0) return py_error(ErrorKind::value, "tile_size must be at least 1");
    return options;
}

// Runs the detector on the samples of a checked 2-D array with the interpreter lock released;
// a pixel count beyond 32 bits gives no stars, as do zero-sized sides.
template <class Sample>
core::StarList detect_in_array(PyArrayObject* array, const core::DetectOptions& options) {
    // NumPy gives rows first, so an array of shape (1080, 1920) is passed on as width 1920 and
    // height 1080.
    const std::span<const npy_intp> shape = array_shape(array);
    // The span is taken while the lock is still held; after the release the detector sees plain
    // memory and no Python object.
    const std::span<const Sample> samples(array_data<Sample>(array), static_cast<std::size_t>(PyArray_SIZE(array)));
    ReleasedInterpreterLock released;
    return core::detect_stars_checked(samples, static_cast<std::uint64_t>(shape[1]),
                                      static_cast<std::uint64_t>(shape[0]), options);
}

PyResult<core::StarList> detect_in_image(PyObject* image, const core::DetectOptions& options) {
    // Owns the array that is read from here on, which need not be the object the caller passed.
    // `array` is borrowed from it, so `held` must last until the detector returns.
    const PyRef held = VANTU_TRY(in_native_byte_order(image));
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(held.get()));
    // A null `array` means the argument is no ndarray. The short circuits keep the later checks
    // from touching it, and it ends in the same message as a wrong shape or element type.
    const bool two_dimensional = array != nullptr && PyArray_NDIM(array) == 2;
    const bool floats = two_dimensional && has_element_type(array, ElementType::f32);
    const bool bytes = two_dimensional && !floats && has_element_type(array, ElementType::u8);
    if (!floats && !bytes)
        return py_error(ErrorKind::value, "image must be a 2D numpy array of float32 or uint8");
    // The detector receives one flat span, so the rows must follow each other without gaps; a
    // slice such as `image[:, ::2]` has gaps.
    if (!is_c_contiguous(array) || PyArray_DATA(array) == nullptr)
        return py_error(ErrorKind::value, "image array is not contiguous");
    return floats ? detect_in_array<float>(array, options) : detect_in_array<std::uint8_t>(array, options);
}

PyResult<PyObject*> detect(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(detect_spec, args, kwargs));
    // Options are checked before the image, so a call with both wrong reports the option.
    const core::DetectOptions options = VANTU_TRY(detect_options(bound));
    const core::StarList stars = VANTU_TRY(detect_in_image(bound.slot("image"), options));
    // Stars are wrapped in the detector's order, and the vector owns them until the list takes
    // over; a failure midway frees those already made.
    std::vector<PyRef> objects;
    objects.reserve(stars.size());
    for (const core::Star& star : stars)
        objects.push_back(PyRef::steal(VANTU_TRY(create_class_object<StarInstance>(star_class(), star))));
    return objects_to_pylist(std::move(objects));
}

FunctionDefinition detect_function{
    &detect_spec, {},
    "Detect stars in a 2D image array (rows are `y`). Accepts `float32`\n"
    "(linear luma in any scale) or `uint8` arrays; returns brightest-first.",
    keywords_method<detect>()};

}  // namespace

PyResult<void> register_detect(PyObject* module) { return add_function(module, detect_function); }

}  // namespace vantu::python
