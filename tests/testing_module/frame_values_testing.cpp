// Test-only entries of the module frame's value conversions: image argument arrays, result
// arrays over engine buffers, record attributes and the result helpers.
#include <Python.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "testing_support.hpp"
#include "core/star.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/class_object.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/core/star_class.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;

constexpr Parameter image_parameters[] = {{"image"}};

// (width, height, channels, count) of an image argument read in place.
constexpr ParameterSpec image_facts_spec{"image_facts", "", image_parameters};

// The view refers to the samples of the array held in image, so image must stay in scope until the
// tuple is built. The last value is the number of samples in the view, taken from the view itself
// and not computed from the three dimensions.
PyResult<PyObject*> image_facts(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(image_facts_spec, args, kwargs));
    const F32ImageArray image = VANTU_TRY(bound.get("image", extract_f32_image_arg));
    const ImageArrayView view = VANTU_TRY(view_f32_image_array(image));
    return to_python(std::tuple(view.width, view.height, view.channels, view.samples.size()));
}

// An engine object holding a StackImage copied from its argument; its `image` attribute
// returns a new array over a copy of the samples at each read, `coverage` a count map.
using SampleHolderInstance = FrozenInstance<stacking::StackImage>;
ClassDefinition& sample_holder_class();

// The samples are copied because the array needs storage of its own: the holder is const here and
// serves later reads from the same image.
PyResult<PyObject*> holder_image(const stacking::StackImage& image) {
    return image_to_ndarray(image.width(), image.height(), image.channels(),
                            std::vector<float>(image.samples().begin(), image.samples().end()));
}

PyResult<PyObject*> holder_coverage(const stacking::StackImage& image) {
    std::vector<std::uint32_t> counts;
    // The cast drops the fraction, so a sample of 2.75 counts as 2. Samples must be above -1 and
    // below 2^32, since C++ leaves the conversion undefined outside that range.
    for (float sample : image.samples()) counts.push_back(static_cast<std::uint32_t>(sample));
    return counts_to_ndarray(counts, image.width(), image.height(), image.channels());
}

// Both constructor fields are null; instances are made by the sample_holder function through
// create_class_object. The getters compute their arrays from the stored image at each read.
ClassDefinition& sample_holder_class() {
    static ClassDefinition definition{
        .name = "SampleHolder",
        .doc_text = "",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(SampleHolderInstance),
        .deallocate = &deallocate_instance<SampleHolderInstance>,
        .special_slots = {},
        .methods = {},
        .getters = {computed_getter<SampleHolderInstance, holder_image>("image"),
                    computed_getter<SampleHolderInstance, holder_coverage>("coverage")},
    };
    return definition;
}

constexpr ParameterSpec sample_holder_spec{"sample_holder", "", image_parameters};

PyResult<PyObject*> sample_holder(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(sample_holder_spec, args, kwargs));
    // Not const, unlike in image_facts, because the array is moved into the next call and must not
    // be used after it.
    F32ImageArray image = VANTU_TRY(bound.get("image", extract_f32_image_arg));
    stacking::StackImage copy = VANTU_TRY(borrow_ndarray_image(std::move(image)));
    // Moves the image into the new object, so the samples are not copied a second time.
    return create_class_object<SampleHolderInstance>(sample_holder_class(), std::move(copy));
}

// A result array of `kind` ("u8", "u32", "f32", "f64") over a buffer of `length` values
// 0, 1, 2, ... with the given shape.
constexpr Parameter result_array_parameters[] = {{"kind"}, {"length"}, {"shape"}};
constexpr ParameterSpec result_array_spec{"result_array", "", result_array_parameters};

// Fills the buffer with its own indices, so a misplaced or misread element shows by its value. The
// cast wraps for small types: with uint8_t, index 256 holds 0 and index 299 holds 43. A float
// holds every index exactly up to 2^24 = 16777216, after which neighbours start to share values.
template <class Element>
PyResult<PyObject*> counting_array(std::uint64_t length, const std::vector<std::uint64_t>& shape) {
    std::vector<Element> buffer(length);
    for (std::uint64_t i = 0; i < length; ++i) buffer[i] = static_cast<Element>(i);
    // The buffer is moved, so the array is built over this memory. Length and shape are not
    // compared here; both go to array_over_buffer as given, and a caller can pass a pair that does
    // not agree, such as length 5 with shape [2, 3].
    return array_over_buffer(std::move(buffer), std::vector<std::size_t>(shape.begin(), shape.end()));
}

// All three arguments are converted before kind is looked at, so a shape that is not a list of
// unsigned integers is reported ahead of an unknown kind.
PyResult<PyObject*> result_array(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(result_array_spec, args, kwargs));
    const std::string kind = VANTU_TRY(bound.get("kind", to_text));
    const std::uint64_t length = VANTU_TRY(bound.get("length", to_u64));
    const auto shape = VANTU_TRY(bound.get("shape", to_list(to_u64)));
    if (kind == "u8") return counting_array<std::uint8_t>(length, shape);
    if (kind == "u32") return counting_array<std::uint32_t>(length, shape);
    if (kind == "f32") return counting_array<float>(length, shape);
    if (kind == "f64") return counting_array<double>(length, shape);
    return py_error(ErrorKind::value, "unknown kind " + kind);
}

// The count comes from live_array_buffers at the moment of the call, so a caller has to compare
// two readings to see the effect of creating or dropping arrays.
PyResult<PyObject*> live_buffers(PyObject*) { return to_python(live_array_buffers()); }

// Record attributes: a Star, a list of Stars, a path and an absent number.
struct ShelfValue {
    // Holds one case for each getter form in star_shelf_class: a single record, a list of records,
    // a plain field and an optional one.
    core::Star star;
    std::vector<core::Star> stars;
    std::filesystem::path path;
    // Not assigned in build_shelf, so it is empty in every shelf built there.
    std::optional<double> missing;
};
using ShelfInstance = FrozenInstance<ShelfValue>;

constexpr Parameter shelf_parameters[] = {{"path"}};
constexpr ParameterSpec shelf_constructor{"__new__", "StarShelf", shelf_parameters};

// Only the path comes from the caller; the stars are fixed so that expected values can be written
// out in a test. If the path cannot be converted, the error is returned and the half-filled shelf
// is discarded.
PyResult<ShelfValue> build_shelf(PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(shelf_constructor, args, kwargs));
    ShelfValue shelf;
    shelf.star = core::Star{1.0, 2.0, 3.0, 3.0f, 1};
    // The 0.1f is deliberately not a round binary number: widened exactly to double it is
    // 0.10000000149011612, so it differs from 0.1 when compared in double precision.
    shelf.stars = {core::Star{4.0, 5.0, 6.0, 0.1f, 2}, core::Star{7.0, 8.0, 9.0, 9.0f, 3}};
    shelf.path = VANTU_TRY(bound.get("path", to_path));
    return shelf;
}

// The two record getters name the Star instance type and its class function, so the elements come
// out as Star objects. The same getter template handles both the single member and the vector.
ClassDefinition& star_shelf_class() {
    static ClassDefinition definition{
        .name = "StarShelf",
        .doc_text = "",
        .constructor = &shelf_constructor,
        .construct = &constructor_entry<ShelfInstance, build_shelf>,
        .instance_size = sizeof(ShelfInstance),
        .deallocate = &deallocate_instance<ShelfInstance>,
        .special_slots = {},
        .methods = {},
        .getters = {record_getter<ShelfInstance, &ShelfValue::star, StarInstance, star_class>("star"),
                    record_getter<ShelfInstance, &ShelfValue::stars, StarInstance, star_class>("stars", "Two stars."),
                    field_getter<ShelfInstance, &ShelfValue::path>("path"),
                    field_getter<ShelfInstance, &ShelfValue::missing>("missing")},
    };
    return definition;
}

// A dict filled by every dict setter, in a fixed order.
PyResult<PyObject*> result_dict(PyObject*) {
    // The PyRef owns the dict for the whole function, so an early return from any setter below
    // releases the partly filled dict. The raw pointer d is only a shorthand and is valid as long
    // as dict is.
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    PyObject* d = dict.get();
    // Borrow followed by release produces a counted reference that no PyRef owns any longer; it is
    // handed to the setter and must not be dropped here.
    VANTU_TRY(dict_set_object(d, "object", PyRef::borrow(Py_Ellipsis).release()));
    VANTU_TRY(dict_set_str(d, "str", "text"));
    VANTU_TRY(dict_set_optional_str(d, "absent_str", std::nullopt));
    VANTU_TRY(dict_set_optional_str(d, "present_str", std::string("here")));
    VANTU_TRY(dict_set_f64(d, "f64", 0.1));
    VANTU_TRY(dict_set_optional_f64(d, "absent_f64", std::nullopt));
    // This 0.1f is not the double 0.1 stored under "f64": the nearest float is about 1.5e-9
    // larger, so the two keys carry different inputs.
    VANTU_TRY(dict_set_optional_f32(d, "f32", 0.1f));
    VANTU_TRY(dict_set_optional_f32(d, "absent_f32", std::nullopt));
    // The largest 64-bit value, 18446744073709551615, lies beyond the signed range, so a detour
    // through a signed integer would change it.
    VANTU_TRY(dict_set_u64(d, "u64", UINT64_MAX));
    VANTU_TRY(dict_set_f64_pair(d, "pair", {1.5, -2.5}));
    // Collected as owned references and moved in as a whole; the vector must not be used after the
    // move.
    std::vector<PyRef> objects;
    objects.push_back(PyRef::borrow(Py_True));
    objects.push_back(PyRef::borrow(Py_None));
    VANTU_TRY(dict_set_object_list(d, "objects", std::move(objects)));
    VANTU_TRY(dict_set_inside(d, true));
    VANTU_TRY(dict_set_region(d, 1, 2, 30, 40));
    VANTU_TRY(dict_set_dust_transmission(d, std::pair(0.5f, 0.1f)));
    VANTU_TRY(dict_set_galaxies_lifted(d, {"M31", "M33"}));
    // The list starts as ["a"] and gets False appended before it is stored, so "appended" holds
    // ["a", False]. It comes last, which keeps it at the end of the dict's insertion order.
    PyObject* list = VANTU_TRY(strings_to_pylist({"a"}));
    VANTU_TRY(list_append_object(list, PyRef::borrow(Py_False).release()));
    VANTU_TRY(dict_set_object(d, "appended", list));
    // Gives the dict's reference to the caller; without the release, the PyRef would drop it on
    // return.
    return dict.release();
}

// gaia_row_required_f64 when `required`, else dict_get_optional_f64.
constexpr Parameter gaia_value_parameters[] = {{"row"}, {"key"}, {"required", "False"}};
constexpr ParameterSpec gaia_value_spec{"gaia_value", "", gaia_value_parameters};

// The row is passed on as the object received, without a conversion here. The key is converted
// before required is read, so a bad key is reported first. The inner conversion of each branch
// returns its error before to_python sees a value.
PyResult<PyObject*> gaia_value(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(gaia_value_spec, args, kwargs));
    PyObject* row = bound.slot("row");
    const std::string key = VANTU_TRY(bound.get("key", to_text));
    // The two lookups have different result types, so each branch makes its own to_python call and
    // returns separately.
    if (VANTU_TRY(bound.get_or("required", to_bool, false))) return to_python(VANTU_TRY(gaia_row_required_f64(row, key)));
    return to_python(VANTU_TRY(dict_get_optional_f64(row, key)));
}

FunctionDefinition functions[] = {
    {&image_facts_spec, {}, "", keywords_method<image_facts>()},
    {&sample_holder_spec, {}, "", keywords_method<sample_holder>()},
    {&result_array_spec, {}, "", keywords_method<result_array>()},
    {nullptr, "live_array_buffers", "", &no_arguments_entry<live_buffers>},
    {nullptr, "result_dict", "", &no_arguments_entry<result_dict>},
    {&gaia_value_spec, {}, "", keywords_method<gaia_value>()},
};

// Adds the functions first and then the two classes, and returns the first error met. Whatever was
// added before a failure stays in the module.
PyResult<void> register_all_values(PyObject* module) {
    for (FunctionDefinition& function : functions) VANTU_TRY(add_function(module, function));
    VANTU_TRY(add_class(module, star_shelf_class()));
    return add_class(module, sample_holder_class());
}

}  // namespace

// registrar_result turns the outcome into the C convention: 0 on success, or -1 after raising the
// stored error.
int register_frame_values_testing(PyObject* module) { return registrar_result(register_all_values(module)); }

}  // namespace vantu::testing
