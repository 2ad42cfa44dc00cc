// Parallax light, scene records, star footprints, the star scene and scene preparation, which
// the video class will reach. Light goes in and out as float32 arrays of shape (h, w, 3).
//   display_to_light(display) -> light; tone_map_light(light) -> uint8 (h, w, 3)
//   halve_light(light) -> light; plane_levels(light) / scene_levels(light) -> [light, ...]
//   sample_plane_transmission(map, x0, y0, x, y) -> (r, g, b)
//   star_footprints(light, [(x, y), ...]) -> [(x, y, core, light_radius, local_background), ...]
//   star_level(light) -> (level, threshold)
//   build_star_scene(starless, stars_light, [(x, y, distance), ...], background_pc, unmatched_pc,
//                    pixels_per_radian, max_stars, drop_small_stars) -> scene dict
//   build_prepared_scene(starless, stars, wcs, progress=None, cancel=None, **options)
//       -> (summary dict, scene dict); the progress and cancel callables go through the real bridges;
//       with scene_arrays=False only the summary dict; depth_planes=[(name, mask, distance_pc)] and
//       nebula_planes=True set the engine-only options
//   light_stage_seconds(display, repeats) -> (display_to_light, halve_light_image): median seconds
#include <Python.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "parallax/light/light_conversion.hpp"
#include "parallax/light/light_halving.hpp"
#include "parallax/pipeline/scene_preparation.hpp"
#include "parallax/scene/star_scene.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/parallax/parallax_errors.hpp"
#include "python/parallax/parallax_image_argument.hpp"
#include "python/parallax/parallax_options_parsing.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/core/wcs_classes.hpp"
#include "parallax_testing_support.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using parallax::LightImage;
using parallax::LightPixel;
using python::PyRef;
using python::PyResult;


// Converts the levels in buffer order, one array each. The vector owns the arrays made so far, so
// if a later level fails to convert, the early return releases the earlier ones instead of leaking
// them.
PyResult<PyObject*> levels_list(const parallax::LayerBuffer& levels) {
    std::vector<PyRef> arrays;
    for (const LightImage& level : levels) arrays.push_back(PyRef::steal(VANTU_TRY(light_array(level))));
    return python::objects_to_pylist(std::move(arrays));
}

// The image stays in a named local because the conversion reads it through a span, which owns
// nothing.
PyResult<PyObject*> display_to_light(PyObject*, PyObject* array) {
    const image_io::RgbFloatImage image = VANTU_TRY(rgb_image(array));
    return light_array(parallax::display_to_light(image.samples.span(), image.width, image.height));
}

PyResult<PyObject*> tone_map_light(PyObject*, PyObject* array) {
    const LightImage light = VANTU_TRY(light_image(array));
    // One pixel becomes three bytes: an image 4 wide and 2 high has 8 pixels, so 24 bytes, handed
    // out with shape (2, 4, 3). The buffer must have its full size beforehand because the chunk
    // function writes into it in place.
    std::vector<std::uint8_t> bytes(3 * light.pixels.size(), 0);
    parallax::tone_map_light_chunk(light.pixels, bytes);
    const std::size_t shape[] = {light.height, light.width, 3};
    return python::array_over_buffer(std::move(bytes), shape);
}

PyResult<PyObject*> halve_light(PyObject*, PyObject* array) {
    return light_array(parallax::halve_light_image(VANTU_TRY(light_image(array))));
}

PyResult<PyObject*> plane_levels(PyObject*, PyObject* array) {
    return levels_list(parallax::build_plane_levels(VANTU_TRY(light_image(array))));
}

PyResult<PyObject*> scene_levels(PyObject*, PyObject* array) {
    return levels_list(parallax::build_scene_layer_levels(VANTU_TRY(light_image(array))));
}

// The map travels as an ordinary light array whose three channels are the r, g and b transmission.
// Its size comes from the array, while x0 and y0 give the place of the map's corner and x and y
// the point to sample.
PyResult<PyObject*> sample_transmission(PyObject*, PyObject* args) {
    PyObject* array;
    Py_ssize_t x0, y0;
    double x, y;
    if (!PyArg_ParseTuple(args, "Onndd", &array, &x0, &y0, &x, &y)) return python::fetched_py_error();
    LightImage map = VANTU_TRY(light_image(array));
    // Positional initialisation: pixels, corner, then width before height, the reverse of the (h,
    // w, 3) order on the Python side.
    const parallax::PlaneTransmission transmission{{map.pixels.begin(), map.pixels.end()}, std::size_t(x0),
                                                   std::size_t(y0), map.width, map.height};
    const LightPixel t = parallax::sample_plane_transmission(transmission, x, y);
    return python::to_python(std::tuple(t[0], t[1], t[2]));
}

// Element converter for to_list: to_list(position) gives a function that converts a whole Python
// list, calling this for each item.
PyResult<std::pair<double, double>> position(PyObject* item) { return python::to_f64_pair(item); }

// Runs two steps on the same light: the star level is measured first, then the footprints at the
// given positions are measured against it. An error in any list item ends the call before either
// step.
PyResult<PyObject*> star_footprints(PyObject*, PyObject* args) {
    PyObject *array, *list;
    if (!PyArg_ParseTuple(args, "OO", &array, &list)) return python::fetched_py_error();
    const LightImage light = VANTU_TRY(light_image(array));
    const auto positions = VANTU_TRY(python::to_list(position)(list));
    // One default-constructed settings object feeds both steps, so the floor used for the level
    // and the limits used for the footprints belong together. The results therefore follow the
    // defaults of StarSceneSettings.
    const parallax::StarSceneSettings settings;
    const auto level = parallax::measure_star_level(light, settings.level_floor);
    std::vector<std::tuple<double, double, double, double, float>> rows;
    for (const auto& f : parallax::measure_star_footprints(light, level, settings, positions))
        rows.emplace_back(f.x, f.y, f.core_radius, f.light_radius, f.local_background);
    return python::to_python(rows);
}

// The floor is the literal 0.004f here, whereas star_footprints reads level_floor from the default
// settings. A change to that default does not reach this function.
PyResult<PyObject*> star_level(PyObject*, PyObject* array) {
    const auto level = parallax::measure_star_level(VANTU_TRY(light_image(array)), 0.004f);
    return python::to_python(std::tuple(level.level, level.threshold));
}

// Each plane as (name, distance_pc, origin, level 0, has_light, has_transmission).
PyResult<PyObject*> plane_layers(const std::vector<parallax::DepthPlane>& planes) {
    // Each finished tuple is owned by this vector, so a failure on a later plane releases the
    // tuples already built.
    std::vector<PyRef> layers;
    for (const parallax::DepthPlane& plane : planes) {
        PyRef name = PyRef::steal(VANTU_TRY(python::to_python(plane.name)));
        PyRef distance = PyRef::steal(VANTU_TRY(python::to_python(plane.distance_pc)));
        PyRef origin = PyRef::steal(VANTU_TRY(python::to_python(std::tuple(plane.origin_x, plane.origin_y))));
        // Only the first level is exported. Calling front() requires that each plane has at least
        // one level.
        PyRef level0 = PyRef::steal(VANTU_TRY(light_array(plane.levels.front())));
        PyRef flags = PyRef::steal(VANTU_TRY(python::to_python(std::tuple(plane.has_light, plane.transmission.has_value()))));
        // PyTuple_Pack takes its own reference to each item, so the five PyRefs can drop theirs at
        // the end of the iteration while the tuple keeps the objects alive.
        layers.push_back(PyRef::steal(python::checked_new(
            PyTuple_Pack(5, name.get(), distance.get(), origin.get(), level0.get(), flags.get()))));
    }
    return python::objects_to_pylist(std::move(layers));
}

// Flattens a scene into plain Python objects that tests can compare. The field layers, stars and
// planes are dereferenced directly, so a scene passed here must have all of them set; dust alone
// may be null.
PyResult<PyObject*> scene_dict(const parallax::Scene& scene) {
    PyObject* dict = python::checked_new(PyDict_New());
    // The owner holds the only reference while the dict is filled, so each early return on a
    // failed setter frees it. The raw pointer is just a shorthand, and release() at the end passes
    // the reference to the caller.
    PyRef owner = PyRef::steal(dict);
    VANTU_TRY(python::dict_set_object(dict, "field_layer", VANTU_TRY(levels_list(*scene.field_layer))));
    VANTU_TRY(python::dict_set_object(dict, "star_field_layer", VANTU_TRY(levels_list(*scene.star_field_layer))));
    std::vector<PyRef> stars;
    for (const parallax::SceneStar& star : *scene.stars) {
        PyObject* entry = python::checked_new(PyDict_New());
        // The entry joins the vector before its fields are set, so a failing setter cannot leak
        // it. The raw pointer stays valid when the vector grows, since only the PyRefs move and
        // not the Python objects.
        stars.push_back(PyRef::steal(entry));
        VANTU_TRY(python::dict_set_f64(entry, "x", star.x));
        VANTU_TRY(python::dict_set_f64(entry, "y", star.y));
        VANTU_TRY(python::dict_set_f64(entry, "distance_pc", star.distance_pc));
        VANTU_TRY(python::dict_set_converted(entry, "is_galaxy", star.is_galaxy));
        VANTU_TRY(python::dict_set_converted(entry, "box", std::tuple(star.box_x0, star.box_y0, star.box_width,
                                                                      star.box_height)));
        // The sprite has no size of its own here: the width and height of the star's box give the
        // array its shape.
        VANTU_TRY(python::dict_set_object(entry, "sprite",
                                          VANTU_TRY(pixels_array(star.sprite, star.box_width, star.box_height))));
    }
    VANTU_TRY(python::dict_set_object_list(dict, "stars", std::move(stars)));
    // This key holds just the number of planes; their contents go under "plane_layers".
    VANTU_TRY(python::dict_set_converted(dict, "planes", scene.planes->size()));
    VANTU_TRY(python::dict_set_object(dict, "plane_layers", VANTU_TRY(plane_layers(*scene.planes))));
    VANTU_TRY(python::dict_set_f64(dict, "background_pc", scene.background_pc));
    VANTU_TRY(python::dict_set_f64(dict, "unmatched_pc", scene.unmatched_pc));
    VANTU_TRY(python::dict_set_f64(dict, "pixels_per_radian", scene.pixels_per_radian));
    VANTU_TRY(python::dict_set_f64(dict, "far_pc", scene.far_pc));
    VANTU_TRY(python::dict_set_f64(dict, "dust_pc", scene.dust_pc));
    // This key is present in every scene dict, while the dust_* keys below exist only when it is
    // true, so readers should test it first.
    VANTU_TRY(python::dict_set_converted(dict, "dust", scene.dust != nullptr));
    if (scene.dust) {
        VANTU_TRY(python::dict_set_converted(dict, "dust_values", scene.dust->values));
        // Columns come before rows here, unlike the height-first shapes of the arrays.
        VANTU_TRY(python::dict_set_converted(dict, "dust_grid", std::tuple(scene.dust->cols, scene.dust->rows)));
        VANTU_TRY(python::dict_set_converted(dict, "dust_from_map", scene.dust->from_given_map));
    }
    return owner.release();
}

// Python gives (x, y, distance) but the struct starts with the distance, so (10, 20, 300) becomes
// MatchedStar{300, 10, 20}. All three values are doubles, so the compiler would not notice a wrong
// order.
PyResult<parallax::MatchedStar> matched_star(PyObject* item) {
    const auto [x, y, distance] = VANTU_TRY(python::to_f64_triple(item));
    return parallax::MatchedStar{distance, x, y};
}

PyResult<PyObject*> build_star_scene(PyObject*, PyObject* args) {
    PyObject *starless_array, *stars_array, *list, *max_stars;
    double background_pc, unmatched_pc, pixels_per_radian;
    int drop;
    // The max_stars argument is parsed as a plain object so that None can be accepted, and the "p"
    // format stores the truth value of the last argument in an int, which is why drop is not a
    // bool.
    if (!PyArg_ParseTuple(args, "OOOdddOp", &starless_array, &stars_array, &list, &background_pc, &unmatched_pc,
                          &pixels_per_radian, &max_stars, &drop))
        return python::fetched_py_error();
    LightImage starless = VANTU_TRY(light_image(starless_array));
    const LightImage stars_light = VANTU_TRY(light_image(stars_array));
    const auto stars = VANTU_TRY(python::to_list(matched_star)(list));
    parallax::StarSceneSettings settings;
    // None keeps the default limit of StarSceneSettings; another value must convert to an unsigned
    // integer.
    if (max_stars != Py_None) settings.max_stars = VANTU_TRY(python::to_u64(max_stars));
    settings.drop_small_stars = drop != 0;
    // The starless image is moved in because nothing here needs it afterwards. A refusal by the
    // builder comes back as an error value and is raised as a value error with the builder's own
    // message.
    auto scene = parallax::build_star_scene(std::move(starless), stars_light, stars, background_pc, unmatched_pc,
                                            pixels_per_radian, settings);
    if (!scene) return python::py_error(python::ErrorKind::value, scene.error());
    return scene_dict(*scene);
}

// Uses the same ownership pattern as scene_dict: the owner frees a half-filled dict on an early
// return and gives up its reference only at the end.
PyResult<PyObject*> summary_dict(const parallax::PreparationSummary& summary) {
    PyObject* dict = python::checked_new(PyDict_New());
    PyRef owner = PyRef::steal(dict);
    VANTU_TRY(python::dict_set_u64(dict, "detected_stars", summary.detected_stars));
    VANTU_TRY(python::dict_set_u64(dict, "gaia_stars", summary.gaia_stars));
    VANTU_TRY(python::dict_set_u64(dict, "hipparcos_stars", summary.hipparcos_stars));
    VANTU_TRY(python::dict_set_u64(dict, "gaia_matches", summary.gaia_matches));
    VANTU_TRY(python::dict_set_u64(dict, "with_distance", summary.with_distance));
    VANTU_TRY(python::dict_set_f64(dict, "background_distance_pc", summary.background_distance_pc));
    VANTU_TRY(python::dict_set_str(dict, "background_basis", summary.background_basis));
    VANTU_TRY(python::dict_set_f64_pair(dict, "background_focus", summary.background_focus));
    VANTU_TRY(python::dict_set_f64(dict, "unmatched_distance_pc", summary.unmatched_distance_pc));
    VANTU_TRY(python::dict_set_u64(dict, "flying_stars", summary.flying_stars));
    VANTU_TRY(python::dict_set_galaxies_lifted(dict, summary.galaxies_lifted));
    VANTU_TRY(python::dict_set_dust_transmission(dict, summary.dust_transmission));
    // Planes are exported as positional tuples, so the order name, basis, catalog name, distance,
    // coverage, has_transmission is part of what tests rely on. The catalog name is optional.
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>, double, double, bool>> planes;
    for (const auto& plane : summary.planes)
        planes.emplace_back(plane.name, plane.basis, plane.catalog_name, plane.distance_pc, plane.coverage,
                            plane.has_transmission);
    VANTU_TRY(python::dict_set_converted(dict, "planes", planes));
    return owner.release();
}

PyResult<std::pair<std::string, double>> named_distance(PyObject* item) {
    // The check must come first because PyTuple_GET_ITEM tests neither the type nor the bounds. A
    // two-item list is refused as well, since only tuples pass.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2)
        return python::py_error(python::ErrorKind::type, "a named distance is (name, parsecs)");
    return std::pair(VANTU_TRY(python::to_text(PyTuple_GET_ITEM(item, 0))),
                     VANTU_TRY(python::to_f64(PyTuple_GET_ITEM(item, 1))));
}

// (name, mask as a float32 (h, w) array, distance_pc).
PyResult<parallax::DepthPlaneSpec> depth_plane_spec(PyObject* item) {
    PyObject *name, *mask, *distance;
    if (!PyArg_ParseTuple(item, "OOO", &name, &mask, &distance)) return python::fetched_py_error();
    PyArrayObject* array = VANTU_TRY(python::ndarray_or_null(mask));
    // The null test has to stay first, as the later checks look into the array. C order matters
    // because the values are read below as one flat run of h * w floats, which a strided or
    // transposed view would not provide.
    if (array == nullptr || !python::has_element_type(array, python::ElementType::f32) ||
        !python::is_c_contiguous(array) || PyArray_NDIM(array) != 2)
        return python::py_error(python::ErrorKind::type, "a plane mask is a C-ordered float32 (h, w) array");
    const auto shape = python::array_shape(array);
    const float* data = python::array_data<float>(array);
    // The shape is (h, w) but the spec takes width before height: a mask of shape (480, 640) gives
    // 307200 values, width 640 and height 480.
    return parallax::DepthPlaneSpec{VANTU_TRY(python::to_text(name)),
                                    {data, data + shape[0] * shape[1]},
                                    static_cast<std::size_t>(shape[1]),
                                    static_cast<std::size_t>(shape[0]),
                                    VANTU_TRY(python::to_f64(distance))};
}

// Takes the options that need separate handling out of the keywords, lets the regular parser read
// the rest, then adds the converted extras to the parsed options. After that it runs the
// preparation with the Python callbacks attached and turns the outcome into dicts.
PyResult<PyObject*> build_prepared_scene(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject *starless_array, *stars_array, *wcs_object;
    if (!PyArg_ParseTuple(args, "OOO", &starless_array, &stars_array, &wcs_object)) return python::fetched_py_error();
    // Python passes a null kwargs when the call has no keywords. Working on a copy lets the code
    // below delete keys without changing the dict it was given, which also keeps the removed
    // values alive during the call.
    PyRef options_dict = PyRef::steal(kwargs != nullptr ? PyDict_Copy(kwargs) : PyDict_New());
    // The lookup yields null for a missing key, which leaves the PyRef empty; the later tests on
    // these variables rely on that.
    PyRef progress = PyRef::borrow(PyDict_GetItemString(options_dict.get(), "progress"));
    PyRef cancel = PyRef::borrow(PyDict_GetItemString(options_dict.get(), "cancel"));
    // Deleting a missing key sets a KeyError. An absent option is normal, so the error is cleared;
    // left pending, it would surface in some later, unrelated Python call.
    PyDict_DelItemString(options_dict.get(), "progress") < 0 ? PyErr_Clear() : void();
    PyDict_DelItemString(options_dict.get(), "cancel") < 0 ? PyErr_Clear() : void();
    PyObject* arrays_flag = PyDict_GetItemString(options_dict.get(), "scene_arrays");
    // Compares identity with the True object, not truth: leaving the option out or passing True
    // gives the scene dict, while scene_arrays=1 counts as false and gives the summary alone.
    const bool scene_arrays = arrays_flag == nullptr || arrays_flag == Py_True;
    PyDict_DelItemString(options_dict.get(), "scene_arrays") < 0 ? PyErr_Clear() : void();
    PyRef named = PyRef::borrow(PyDict_GetItemString(options_dict.get(), "named_distances"));
    PyRef dust_map = PyRef::borrow(PyDict_GetItemString(options_dict.get(), "dust_map"));
    PyDict_DelItemString(options_dict.get(), "named_distances") < 0 ? PyErr_Clear() : void();
    PyDict_DelItemString(options_dict.get(), "dust_map") < 0 ? PyErr_Clear() : void();
    PyRef depth_planes = PyRef::borrow(PyDict_GetItemString(options_dict.get(), "depth_planes"));
    PyRef nebula_planes = PyRef::borrow(PyDict_GetItemString(options_dict.get(), "nebula_planes"));
    PyDict_DelItemString(options_dict.get(), "depth_planes") < 0 ? PyErr_Clear() : void();
    PyDict_DelItemString(options_dict.get(), "nebula_planes") < 0 ? PyErr_Clear() : void();
    // Must come after the deletions above, so that the parser receives only the remaining
    // keywords, and before the assignments below, which write into its result.
    parallax::ParallaxOptions options = VANTU_TRY(python::parse_parallax_options(options_dict.get()));
    // These four tests ask only whether the keyword was given. An explicit None therefore reaches
    // the converter, unlike progress and cancel, where None means no callback.
    if (named) options.scene.named_distances = VANTU_TRY(python::to_list(named_distance)(named.get()));
    if (dust_map) options.scene.dust_map = VANTU_TRY(dust_map_rows(dust_map.get()));
    if (depth_planes) options.scene.depth_planes = VANTU_TRY(python::to_list(depth_plane_spec)(depth_planes.get()));
    if (nebula_planes) options.scene.nebula_planes = VANTU_TRY(python::to_bool(nebula_planes.get()));
    image_io::RgbFloatImage starless = VANTU_TRY(rgb_image(starless_array));
    image_io::RgbFloatImage stars = VANTU_TRY(rgb_image(stars_array));
    // Taken by value, so the preparation works on its own Wcs and not on the one inside the Python
    // object.
    const core::Wcs wcs = *VANTU_TRY(python::downcast_wcs(wcs_object));

    // Declared before the sink and the poll because both are given this slot, and locals are
    // destroyed in reverse order, so it outlives them. The runner below receives the same slot.
    python::CallbackErrorSlot slot;
    // The sink exists only when a progress callable was given; otherwise the preparation gets a
    // null pointer. The poll is built in either case and carries a null callable when there is
    // nothing to ask.
    std::optional<python::PythonProgressSink> sink;
    if (progress && progress.get() != Py_None) sink.emplace(progress.get(), slot);
    python::PythonCancelPoll poll(cancel && cancel.get() != Py_None ? cancel.get() : nullptr, slot);
    // Two results are nested here. VANTU_TRY unwraps the one from the callback runner, and what
    // remains is the preparation's own result, checked separately below. The lambda moves both
    // images out, so it can do its work only once.
    auto prepared = VANTU_TRY(python::run_with_callbacks(slot, [&] {
        return parallax::build_prepared_scene(std::move(starless), std::move(stars), wcs, options,
                                              sink ? &*sink : nullptr, poll);
    }));
    if (!prepared) return std::unexpected(python::parallax_error_to_exception(prepared.error()));
    PyRef summary = PyRef::steal(VANTU_TRY(summary_dict(prepared->summary)));
    // With the arrays switched off the return value is the bare summary dict, not a tuple of one,
    // and the cost of copying the layers and sprites into Python objects is avoided.
    if (!scene_arrays) return summary.release();
    PyRef scene = PyRef::steal(VANTU_TRY(scene_dict(prepared->scene)));
    return python::checked_new(PyTuple_Pack(2, summary.get(), scene.get()));
}

PyResult<PyObject*> light_stage_seconds(PyObject*, PyObject* args) {
    PyObject* array;
    int repeats;
    if (!PyArg_ParseTuple(args, "Oi", &array, &repeats) || repeats < 1) return python::fetched_py_error();
    const image_io::RgbFloatImage image = VANTU_TRY(rgb_image(array));
    LightImage light;
    // The order of the two timings matters: each run assigns its result to light, and the last one
    // is the input of the halving measured next.
    const double to_light = median_seconds(
        [&] { light = parallax::display_to_light(image.samples.span(), image.width, image.height); }, repeats);
    // The halved image is thrown away on purpose, as only the time is wanted; light stays
    // unchanged, so each repeat does the same work.
    const double halving = median_seconds([&] { (void)parallax::halve_light_image(light); }, repeats);
    return python::to_python(std::tuple(to_light, halving));
}

// The flags must agree with how each function reads its input: METH_O passes the single argument
// itself, METH_VARARGS a tuple for PyArg_ParseTuple, and METH_KEYWORDS adds the dict that may be
// null. The row of nulls ends the table, and PyModule_AddFunctions reads until it finds it.
PyMethodDef methods[] = {
    {"display_to_light", entry<display_to_light>, METH_O, nullptr},
    {"tone_map_light", entry<tone_map_light>, METH_O, nullptr},
    {"halve_light", entry<halve_light>, METH_O, nullptr},
    {"plane_levels", entry<plane_levels>, METH_O, nullptr},
    {"scene_levels", entry<scene_levels>, METH_O, nullptr},
    {"sample_plane_transmission", entry<sample_transmission>, METH_VARARGS, nullptr},
    {"star_footprints", entry<star_footprints>, METH_VARARGS, nullptr},
    {"star_level", entry<star_level>, METH_O, nullptr},
    {"build_star_scene", entry<build_star_scene>, METH_VARARGS, nullptr},
    {"light_stage_seconds", entry<light_stage_seconds>, METH_VARARGS, nullptr},
    {"build_prepared_scene", python::keywords_method<build_prepared_scene>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Adopts the Wcs class before adding the functions, because build_prepared_scene takes such an
// object as its third argument. Returns -1 on failure, as the Python C API does, and no function
// is added if the adoption fails.
int register_parallax_scene_testing(PyObject* module) {
    if (adopt_class(python::wcs_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
