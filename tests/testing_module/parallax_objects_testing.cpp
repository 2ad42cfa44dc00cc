// Parallax catalogued objects, galaxy lifting and dust, which scene preparation reaches:
//   ring_median_brightness(light, ellipse, scale) -> float or None
//   recentre_object_ellipse(light, ellipse) -> ellipse or None; ellipse = (x, y, a, b, angle)
//   lift_galaxy(light, ellipse) -> None or (light after, sprite, (x0, y0, w, h), (x, y), distance_pc)
//   find_background_object(wcs, w, h, (fx, fy), objects=, object_distances=, given={id: pc})
//       -> None or (label, distance, basis)
//   galaxies_for_lifting(wcs, w, h, (fx, fy), objects=) -> [(name, ellipse), ...]
//   smooth_cell_grid([v, ...], cols, rows, sigma) -> [v, ...]
//   map_dust_from_star_counts([(x, y), ...], w, h, opacity) -> layer dict or None
//   dust_layer_from_map([[opacity, ...], ...], width, height) -> layer dict
//   cell_light_grid(light, cols, rows, cell) -> [v, ...]
//   build_dust_layer(light, [(x, y), ...], [(map (h, w, 3), x0, y0), ...], layer dict) -> layer dict
//   sample_dust_transmission(layer dict, x, y) -> float
//   lift_dust_seconds(light, ellipse, [(x, y), ...], repeats) -> (lift, dust map and refinement,
//       cell light): median engine seconds
#include <Python.h>

#include <tuple>
#include <vector>

#include "parallax/dust/dust_layer.hpp"
#include "parallax/dust/star_count_dust.hpp"
#include "parallax/lift/catalogued_objects.hpp"
#include "parallax/lift/galaxy_lifting.hpp"
#include "parallax/lift/object_ring.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/core/wcs_classes.hpp"
#include "parallax_testing_support.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using parallax::DustLayer;
using parallax::PixelEllipse;
using python::PyRef;

using EllipseTuple = std::tuple<double, double, double, double, double>;

// Reads an ellipse from five numbers. The length is checked before indexing, so four or six
// numbers raise a ValueError.
PyResult<PixelEllipse> ellipse_of(PyObject* object) {
    const auto values = VANTU_TRY(python::to_list(python::to_f64)(object));
    if (values.size() != 5) return python::py_error(python::ErrorKind::value, "an ellipse is (x, y, a, b, angle)");
    return PixelEllipse{values[0], values[1], values[2], values[3], values[4]};
}

// Keeps the order that ellipse_of reads, so an ellipse returned to Python can be passed straight
// back in.
EllipseTuple ellipse_tuple(const PixelEllipse& e) { return {e.x, e.y, e.a, e.b, e.angle}; }

// Py_RETURN_NONE contains its own return statement, so this wrapper lets the functions below give
// None as an ordinary PyResult.
PyResult<PyObject*> none() { Py_RETURN_NONE; }

PyResult<PyObject*> ring_median(PyObject*, PyObject* args) {
    PyObject *array, *ellipse;
    double scale;
    if (!PyArg_ParseTuple(args, "OOd", &array, &ellipse, &scale)) return python::fetched_py_error();
    // Both conversions happen inside the call's argument list, where C++ leaves the order open. If
    // the array and the ellipse are both malformed, either error may be the one reported.
    const auto value = parallax::ring_median_brightness(VANTU_TRY(light_image(array)), VANTU_TRY(ellipse_of(ellipse)),
                                                        scale);
    // Tests whether there is a value, not whether it is zero, so a median of 0.0 comes back as 0.0
    // and not as None.
    if (!value) return none();
    return python::to_python(*value);
}

// Gives the moved ellipse in the same five-number form as the input, or None when the engine
// returns no ellipse.
PyResult<PyObject*> recentre(PyObject*, PyObject* args) {
    PyObject *array, *ellipse;
    if (!PyArg_ParseTuple(args, "OO", &array, &ellipse)) return python::fetched_py_error();
    const auto moved = parallax::recentre_object_ellipse(VANTU_TRY(light_image(array)), VANTU_TRY(ellipse_of(ellipse)));
    if (!moved) return none();
    return python::to_python(ellipse_tuple(*moved));
}

// The lift works on this function's own image and changes it in place, so the result carries both
// the light that remains and the lifted sprite. Without a lift the answer is None and the image is
// dropped.
PyResult<PyObject*> lift_galaxy(PyObject*, PyObject* args) {
    PyObject *array, *ellipse;
    if (!PyArg_ParseTuple(args, "OO", &array, &ellipse)) return python::fetched_py_error();
    LightImage light = VANTU_TRY(light_image(array));
    const auto star = parallax::lift_galaxies(light, VANTU_TRY(ellipse_of(ellipse)));
    if (!star) return none();
    // Has to come after the lift, since it is the changed image that the test wants. Each part is
    // owned by a PyRef at once, so a later conversion that fails releases the earlier ones.
    PyRef after = PyRef::steal(VANTU_TRY(light_array(light)));
    PyRef sprite = PyRef::steal(VANTU_TRY(pixels_array(star->sprite, star->box_width, star->box_height)));
    // The box gives the sprite's place and size in the image. The same width and height shape the
    // sprite array above.
    PyRef box = PyRef::steal(
        VANTU_TRY(python::to_python(std::tuple(star->box_x0, star->box_y0, star->box_width, star->box_height))));
    PyRef centre = PyRef::steal(VANTU_TRY(python::to_python(std::tuple(star->x, star->y))));
    PyRef distance = PyRef::steal(VANTU_TRY(python::to_python(star->distance_pc)));
    // The tuple takes its own references to the five parts, and the PyRefs then drop theirs.
    return python::checked_new(PyTuple_Pack(5, after.get(), sprite.get(), box.get(), centre.get(), distance.get()));
}

// An absent keyword and an explicit None both give an empty optional, so a test can write
// objects=None to mean no catalog path. The looked-up value is borrowed and is not released here.
PyResult<std::optional<std::filesystem::path>> optional_path(PyObject* kwargs, const char* key) {
    PyObject* value = kwargs != nullptr ? PyDict_GetItemString(kwargs, key) : nullptr;
    if (value == nullptr || value == Py_None) return std::nullopt;
    return VANTU_TRY(python::to_path(value));
}

// Sets just the two catalog paths. The other scene options keep their defaults, and other keywords
// are not looked at.
PyResult<parallax::SceneOptions> catalog_options(PyObject* kwargs) {
    parallax::SceneOptions options;
    options.objects = VANTU_TRY(optional_path(kwargs, "objects"));
    options.object_distances = VANTU_TRY(optional_path(kwargs, "object_distances"));
    return options;
}

// Turns the given={id: pc} keyword into the engine's map, and an absent keyword into an empty map.
PyResult<parallax::GivenDistances> given_distances(PyObject* kwargs) {
    parallax::GivenDistances given;
    PyObject* dict = kwargs != nullptr ? PyDict_GetItemString(kwargs, "given") : nullptr;
    if (dict == nullptr) return given;
    PyObject *key, *value;
    // PyDict_Next uses this as its cursor: it must start at 0 and be left alone between calls. The
    // key and value it hands out are borrowed, and the dict must not change size during the loop.
    Py_ssize_t at = 0;
    while (PyDict_Next(dict, &at, &key, &value))
        given.insert_or_assign(VANTU_TRY(python::to_text(key)), VANTU_TRY(python::to_f64(value)));
    return given;
}

// (wcs, width, height, (focus x, focus y)).
PyResult<std::tuple<core::Wcs, std::size_t, std::size_t, std::pair<double, double>>> catalog_query(PyObject* args) {
    PyObject *wcs_object, *focus_object;
    unsigned long long width, height;
    if (!PyArg_ParseTuple(args, "OKKO", &wcs_object, &width, &height, &focus_object)) return python::fetched_py_error();
    // The WCS is copied into the tuple, so callers do not depend on the Python object. The focus
    // is converted here too, so a malformed pair fails before the catalogs are touched.
    return std::tuple(*VANTU_TRY(python::downcast_wcs(wcs_object)), std::size_t(width), std::size_t(height),
                      VANTU_TRY(python::to_f64_pair(focus_object)));
}

// Has three outcomes: a search that fails raises a RuntimeError, one that finds nothing gives
// None, and a found object gives its label, distance and basis.
PyResult<PyObject*> find_background_object(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto [wcs, width, height, focus] = VANTU_TRY(catalog_query(args));
    const auto found = parallax::find_background_object(VANTU_TRY(catalog_options(kwargs)), wcs, width, height,
                                                        focus.first, focus.second, VANTU_TRY(given_distances(kwargs)));
    if (!found) return python::py_error(python::ErrorKind::runtime, parallax::parallax_error_text(found.error()));
    // The first star opens the expected, which is known to hold a value by now, and the test is on
    // the optional inside it. Testing found again would miss the case of no object.
    if (!*found) return none();
    return python::to_python(std::tuple((*found)->label, (*found)->distance, (*found)->basis));
}

// Uses the same query and catalog options as find_background_object but takes no given distances.
// No candidates give an empty list and not None.
PyResult<PyObject*> galaxies_for_lifting(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto [wcs, width, height, focus] = VANTU_TRY(catalog_query(args));
    const auto found = parallax::galaxies_for_lifting(VANTU_TRY(catalog_options(kwargs)), wcs, width, height,
                                                      focus.first, focus.second);
    if (!found) return python::py_error(python::ErrorKind::runtime, parallax::parallax_error_text(found.error()));
    std::vector<std::tuple<std::string, EllipseTuple>> rows;
    for (const parallax::GalaxyCandidate& candidate : *found)
        rows.emplace_back(candidate.name, ellipse_tuple(candidate.ellipse));
    return python::to_python(rows);
}

PyResult<PyObject*> smooth_grid(PyObject*, PyObject* args) {
    PyObject* list;
    unsigned long long cols, rows;
    double sigma;
    if (!PyArg_ParseTuple(args, "OKKd", &list, &cols, &rows, &sigma)) return python::fetched_py_error();
    auto values = VANTU_TRY(python::to_list(python::to_f32)(list));
    // The grid comes as a flat list, so its length has to agree with the stated size: 4 columns
    // and 3 rows need 12 values. The check comes first because the smoothing relies on cols and
    // rows.
    if (values.size() != cols * rows) return python::py_error(python::ErrorKind::value, "cols × rows values");
    // Smooths in place, so the values are held in a non-const local and the same vector is
    // returned.
    parallax::smooth_cell_grid(values, cols, rows, sigma);
    return python::to_python(values);
}

// Writes a layer under the keys that layer_of reads, so a layer can go to Python and come back
// into build_dust_layer or sample_dust_transmission. A new field of the layer has to be added in
// both functions.
PyResult<PyObject*> layer_dict(const DustLayer& layer) {
    PyObject* dict = python::checked_new(PyDict_New());
    // Takes ownership before the first setter runs, so a setter that fails releases the
    // half-filled dict on the early return. The raw pointer stays usable as long as the owner
    // lives.
    PyRef owner = PyRef::steal(dict);
    VANTU_TRY(python::dict_set_converted(dict, "values", layer.values));
    VANTU_TRY(python::dict_set_converted(dict, "width", layer.width));
    VANTU_TRY(python::dict_set_converted(dict, "height", layer.height));
    VANTU_TRY(python::dict_set_f64(dict, "cell", layer.cell));
    VANTU_TRY(python::dict_set_converted(dict, "cols", layer.cols));
    VANTU_TRY(python::dict_set_converted(dict, "rows", layer.rows));
    VANTU_TRY(python::dict_set_converted(dict, "opacity", layer.opacity));
    VANTU_TRY(python::dict_set_converted(dict, "reference_density", layer.reference_density));
    VANTU_TRY(python::dict_set_converted(dict, "from_given_map", layer.from_given_map));
    // Gives the reference up to the caller. Returning owner.get() would let the destructor free
    // the dict first.
    return owner.release();
}

// Returns a borrowed reference that is valid while the dict holds the item. An absent key raises a
// ValueError that names it, such as "missing cols".
PyResult<PyObject*> dict_item(PyObject* dict, const char* key) {
    PyObject* value = PyDict_GetItemString(dict, key);
    if (value == nullptr) return python::py_error(python::ErrorKind::value, std::string("missing ") + key);
    return value;
}

// The reverse of layer_dict. All nine keys are required, so a hand-written layer in a test has to
// give each one.
PyResult<DustLayer> layer_of(PyObject* dict) {
    DustLayer layer;
    layer.values = VANTU_TRY(python::to_list(python::to_f32)(VANTU_TRY(dict_item(dict, "values"))));
    layer.width = VANTU_TRY(python::to_u64(VANTU_TRY(dict_item(dict, "width"))));
    layer.height = VANTU_TRY(python::to_u64(VANTU_TRY(dict_item(dict, "height"))));
    layer.cell = VANTU_TRY(python::to_f64(VANTU_TRY(dict_item(dict, "cell"))));
    layer.cols = VANTU_TRY(python::to_u64(VANTU_TRY(dict_item(dict, "cols"))));
    layer.rows = VANTU_TRY(python::to_u64(VANTU_TRY(dict_item(dict, "rows"))));
    layer.opacity = VANTU_TRY(python::to_f32(VANTU_TRY(dict_item(dict, "opacity"))));
    layer.reference_density = VANTU_TRY(python::to_f32(VANTU_TRY(dict_item(dict, "reference_density"))));
    layer.from_given_map = VANTU_TRY(python::to_bool(VANTU_TRY(dict_item(dict, "from_given_map"))));
    // Keeps the rule that values holds one number for each cell: a layer of 8 columns and 6 rows
    // needs 48. A dict edited in Python could break it, so it is checked before the engine sees
    // the layer.
    if (layer.values.size() != layer.cols * layer.rows)
        return python::py_error(python::ErrorKind::value, "cols × rows values");
    return layer;
}

// Gives the coarse layer from star counts alone, or None when the engine makes no map from these
// stars. The result can serve as the coarse argument of build_dust_layer.
PyResult<PyObject*> map_dust(PyObject*, PyObject* args) {
    PyObject* list;
    unsigned long long width, height;
    float opacity;
    if (!PyArg_ParseTuple(args, "OKKf", &list, &width, &height, &opacity)) return python::fetched_py_error();
    const auto stars = VANTU_TRY(python::to_list(python::to_f64_pair)(list));
    const auto layer = parallax::map_dust_from_star_counts(stars, width, height, opacity);
    if (!layer) return none();
    return layer_dict(*layer);
}

// Builds a layer from an opacity map. The width and height are those of the image and are passed
// separately, so they need not match the size of the map.
PyResult<PyObject*> layer_from_map(PyObject*, PyObject* args) {
    PyObject* array;
    unsigned long long width, height;
    if (!PyArg_ParseTuple(args, "OKK", &array, &width, &height)) return python::fetched_py_error();
    const parallax::DustMap map = VANTU_TRY(dust_map_rows(array));
    return layer_dict(parallax::dust_layer_from_map(map, width, height));
}

PyResult<PyObject*> cell_light(PyObject*, PyObject* args) {
    PyObject* array;
    unsigned long long cols, rows;
    double cell;
    if (!PyArg_ParseTuple(args, "OKKd", &array, &cols, &rows, &cell)) return python::fetched_py_error();
    // The grid and the cell size are passed as given and not derived from the image, so the caller
    // has to choose values that fit together, as lift_dust_seconds does below.
    return python::to_python(parallax::cell_light_grid(VANTU_TRY(light_image(array)), cols, rows, cell));
}

// Reads one plane's (map, x0, y0). The map goes through light_image, so it takes the same array
// form as the light. Its size comes from the array and its corner from the tuple, and the pixels
// are copied into the result.
PyResult<parallax::PlaneTransmission> plane_map(PyObject* item) {
    PyObject* array;
    unsigned long long x0, y0;
    if (!PyArg_ParseTuple(item, "OKK", &array, &x0, &y0)) return python::fetched_py_error();
    const LightImage map = VANTU_TRY(light_image(array));
    return parallax::PlaneTransmission{{map.pixels.begin(), map.pixels.end()}, x0, y0, map.width, map.height};
}

PyResult<PyObject*> build_dust(PyObject*, PyObject* args) {
    PyObject *array, *list, *planes_list, *coarse_dict;
    if (!PyArg_ParseTuple(args, "OOOO", &array, &list, &planes_list, &coarse_dict)) return python::fetched_py_error();
    const LightImage light = VANTU_TRY(light_image(array));
    const auto stars = VANTU_TRY(python::to_list(python::to_f64_pair)(list));
    const auto maps = VANTU_TRY(python::to_list(plane_map)(planes_list));
    // The engine takes pointers, so maps owns the planes and this vector refers to them. maps must
    // be complete before the addresses are taken and must outlive the call below.
    std::vector<const parallax::PlaneTransmission*> planes;
    // The loop variable has to be a reference. With a copy, each stored address would point to a
    // loop variable that is gone.
    for (const auto& map : maps) planes.push_back(&map);
    const DustLayer coarse = VANTU_TRY(layer_of(coarse_dict));
    // The fine cells are worked out from the light and the coarse layer first, and the build then
    // combines them with the stars, the planes and the same coarse layer.
    return layer_dict(*parallax::build_dust_layer(parallax::fine_dust_cells(light, coarse), stars, planes, coarse));
}

PyResult<PyObject*> sample_dust(PyObject*, PyObject* args) {
    PyObject* dict;
    double x, y;
    if (!PyArg_ParseTuple(args, "Odd", &dict, &x, &y)) return python::fetched_py_error();
    // The layer is read from the dict on each call, so this suits checks at single points and not
    // a sweep over an image.
    return python::to_python(parallax::sample_dust_transmission(VANTU_TRY(layer_of(dict)), x, y));
}

// Median engine seconds of one lift (on a fresh copy each time), of the star-count map and its
// refinement, and of the dust cells' light.
PyResult<PyObject*> lift_dust_seconds(PyObject*, PyObject* args) {
    PyObject *array, *ellipse_object, *list;
    int repeats;
    if (!PyArg_ParseTuple(args, "OOOi", &array, &ellipse_object, &list, &repeats) || repeats < 1)
        return python::fetched_py_error();
    // The Python arguments are converted once, ahead of all three timings.
    const LightImage light = VANTU_TRY(light_image(array));
    const PixelEllipse ellipse = VANTU_TRY(ellipse_of(ellipse_object));
    const auto stars = VANTU_TRY(python::to_list(python::to_f64_pair)(list));
    std::vector<double> lifts;
    // Loops here and asks median_seconds for one run at a time, because a lift changes its image.
    // With all the repeats inside one call, the second run would start from light already lifted.
    // The copy is made outside the lambda, so it is not timed.
    for (int i = 0; i < repeats; ++i) {
        LightImage copy = light;
        lifts.push_back(median_seconds([&] { (void)parallax::lift_galaxies(copy, ellipse); }, 1));
    }
    std::sort(lifts.begin(), lifts.end());
    const double dust = median_seconds(
        [&] {
            // One run covers the star-count map and its refinement without any planes. If the
            // stars give no coarse map, the refinement is skipped and the time is that of the
            // first step alone.
            const auto coarse = parallax::map_dust_from_star_counts(stars, light.width, light.height, 3.0f);
            if (coarse) (void)parallax::build_dust_layer(parallax::fine_dust_cells(light, *coarse), stars, {}, *coarse);
        },
        repeats);
    // Cells of 16 pixels with whole-number division: an image 1000 pixels wide gives 62 columns,
    // which cover 992 pixels and leave out the last 8.
    const double cells = median_seconds(
        [&] { (void)parallax::cell_light_grid(light, light.width / 16, light.height / 16, 16.0); }, repeats);
    // Picks the middle of the sorted times: index 2 of 5, and for an even count the upper of the
    // two middle ones, as index 2 of 4.
    return python::to_python(std::tuple(lifts[lifts.size() / 2], dust, cells));
}

// The functions that take a kwargs parameter go through keywords_method and need both flags, while
// the others take the tuple alone. The Python name on the left may differ from the C++ name, as
// ring_median does. The row of nulls ends the table.
PyMethodDef methods[] = {
    {"ring_median_brightness", entry<ring_median>, METH_VARARGS, nullptr},
    {"recentre_object_ellipse", entry<recentre>, METH_VARARGS, nullptr},
    {"lift_galaxy", entry<lift_galaxy>, METH_VARARGS, nullptr},
    {"find_background_object", python::keywords_method<find_background_object>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"galaxies_for_lifting", python::keywords_method<galaxies_for_lifting>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"smooth_cell_grid", entry<smooth_grid>, METH_VARARGS, nullptr},
    {"map_dust_from_star_counts", entry<map_dust>, METH_VARARGS, nullptr},
    {"dust_layer_from_map", entry<layer_from_map>, METH_VARARGS, nullptr},
    {"cell_light_grid", entry<cell_light>, METH_VARARGS, nullptr},
    {"build_dust_layer", entry<build_dust>, METH_VARARGS, nullptr},
    {"sample_dust_transmission", entry<sample_dust>, METH_VARARGS, nullptr},
    {"lift_dust_seconds", entry<lift_dust_seconds>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_parallax_objects_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
