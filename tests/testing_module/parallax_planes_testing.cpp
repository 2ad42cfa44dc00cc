// Depth planes: masks, extraction, stars carried by planes, dust-cloud regions, star-count
// distances, nebula distances and cloud planes. A mask goes in and out as (x0, y0, values) with
// values a float32 array of shape (h, w); light as float32 (h, w, 3).
//   caller_plane_mask(mask, image_width, image_height) -> mask or None
//   crop_plane_mask(mask, image_width, image_height) -> mask or None
//   merge_plane_masks(a, b) -> mask
//   outline_plane_mask([[(x, y), ...], ...], image_width, image_height) -> mask or None
//   ellipse_plane_mask(light, (x, y, a, b, angle), sign) / object_ellipse_mask(light, ellipse) -> mask or None
//   light_around_mask(light, mask) -> the filled light over the mask box
//   extract_plane_layers(starless, mask, distance_pc, may_dim, kept=[(distance_pc, (x0, y0, transmission))])
//       -> (starless after, plane dict or None)
//   merge_stars_into_planes(stars, planes) -> ([(x, y) of the stars left], [plane dict, ...]); a star is
//       (x, y, distance_pc, box_x0, box_y0, sprite, is_galaxy), a plane (distance_pc, mask, level0, origin_x,
//       origin_y, transmission or None)
//   segment_dust_clouds(values (rows, cols), width, height, cell) -> dict
//   cloud_distance_from_star_counts(cloud, reference, area_ratio) -> (distance, lower, upper, in_front, ratio) or None
//   region_plane_mask(values, width, height, cell, region) -> mask or None
//   build_cloud_planes([(name, mask, distance, basis or None, contains_focus)], dust or None, [(x, y, pc)],
//       focus, background_pc) -> ([plane dict], [note]); dust is (values, width, height, cell)
//   place_nebula_distances(starless, wcs, focus, background_pc, objects, object_distances=None, given={})
//       -> ([plane dict], [cloud dict]); an error raises ValueError or RuntimeError
//   plane_stage_seconds(starless, mask, polygon, outline_size, repeats) -> (extraction, outline mask) median seconds
#include <Python.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "parallax/cloud/cloud_planes.hpp"
#include "parallax/cloud/cloud_regions.hpp"
#include "parallax/cloud/region_plane_mask.hpp"
#include "parallax/cloud/star_count_distance.hpp"
#include "parallax/light/light_halving.hpp"
#include "parallax/plane/nebula_distances.hpp"
#include "parallax/plane/plane_extraction.hpp"
#include "parallax/plane/plane_mask_crop.hpp"
#include "parallax/plane/plane_mask_shapes.hpp"
#include "parallax/plane/plane_stars.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/parallax/parallax_errors.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/core/wcs_classes.hpp"
#include "parallax_testing_support.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using parallax::PlaneMask;
using python::PyRef;

// One channel stored row by row: values holds width * height floats, and pixel (x, y) sits at y *
// width + x.
struct FloatGrid {
    std::vector<float> values;
    std::size_t width = 0;
    std::size_t height = 0;
};

// Accepts only the exact layout and converts nothing: a float64 array, a transposed view or a
// three-dimensional array raises TypeError. Tests must therefore pass float32 data that is already
// C-ordered.
PyResult<FloatGrid> float_grid(PyObject* object) {
    PyArrayObject* array = VANTU_TRY(python::ndarray_or_null(object));
    // The null test has to come first, since the other conditions read the array. Contiguity
    // matters because the data is read below as one flat block without strides.
    if (array == nullptr || !python::has_element_type(array, python::ElementType::f32) ||
        !python::is_c_contiguous(array) || PyArray_NDIM(array) != 2)
        return python::py_error(python::ErrorKind::type, "expected a C-ordered float32 array of two dimensions");
    const auto shape = python::array_shape(array);
    // NumPy gives rows first, so the two are swapped here: an array of shape (2, 3) becomes width
    // 3 and height 2, with 6 floats.
    FloatGrid grid{{}, static_cast<std::size_t>(shape[1]), static_cast<std::size_t>(shape[0])};
    const float* data = python::array_data<float>(array);
    // Copies the floats, so the grid does not depend on the Python array staying alive or
    // unchanged.
    grid.values.assign(data, data + grid.width * grid.height);
    return grid;
}

// The inverse of float_grid: the sizes are swapped back into (height, width), and the vector is
// moved in to become the array's memory. Its length must be width * height.
PyResult<PyObject*> grid_array(std::vector<float> values, std::size_t width, std::size_t height) {
    const std::size_t shape[] = {height, width};
    return python::array_over_buffer(std::move(values), shape);
}

// Reads (x0, y0, values), where x0 and y0 place the mask's box in the image and the array's shape
// gives the box size. An array of shape (2, 3) at (10, 20) covers columns 10 to 12 and rows 20 to
// 21.
PyResult<PlaneMask> plane_mask(PyObject* object) {
    // Type and length are checked first because PyTuple_GET_ITEM does no checks of its own. The
    // items it returns are borrowed, so they are not released here.
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 3)
        return python::py_error(python::ErrorKind::type, "a mask is (x0, y0, values)");
    FloatGrid grid = VANTU_TRY(float_grid(PyTuple_GET_ITEM(object, 2)));
    // Moving the values out empties only that vector; the grid's width and height are plain
    // numbers and can still be read at the end of the braces.
    return PlaneMask{std::move(grid.values), VANTU_TRY(python::to_u64(PyTuple_GET_ITEM(object, 0))),
                     VANTU_TRY(python::to_u64(PyTuple_GET_ITEM(object, 1))), grid.width, grid.height};
}

// Writes the form that plane_mask reads, so a returned mask can go straight into another hook.
PyResult<PyObject*> mask_tuple(const PlaneMask& mask) {
    PyRef values = PyRef::steal(VANTU_TRY(grid_array(mask.values, mask.width, mask.height)));
    PyRef x0 = PyRef::steal(VANTU_TRY(python::to_python(mask.x0)));
    PyRef y0 = PyRef::steal(VANTU_TRY(python::to_python(mask.y0)));
    // PyTuple_Pack takes its own reference to each item, so the three PyRefs still drop theirs on
    // return. Releasing them into the call would leak the objects.
    return python::checked_new(PyTuple_Pack(3, x0.get(), y0.get(), values.get()));
}

// Turns an empty result into Python's None, which lets a test tell "no mask" from a mask full of
// zeros.
PyResult<PyObject*> optional_mask(const std::optional<PlaneMask>& mask) {
    if (!mask) Py_RETURN_NONE;
    return mask_tuple(*mask);
}

// Reads exactly five numbers in the order x, y, a, b, angle. The angle is passed on without any
// unit conversion, so a test must use the unit that the mask functions expect.
PyResult<parallax::PixelEllipse> pixel_ellipse(PyObject* object) {
    const auto values = VANTU_TRY(python::to_list(python::to_f64)(object));
    if (values.size() != 5) return python::py_error(python::ErrorKind::type, "an ellipse is (x, y, a, b, angle)");
    return parallax::PixelEllipse{values[0], values[1], values[2], values[3], values[4]};
}

// Looks like a mask tuple but carries three floats per pixel, so the array goes through
// light_image and not float_grid. Passing a two-dimensional mask array here does not fit.
PyResult<parallax::PlaneTransmission> transmission_map(PyObject* object) {
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 3)
        return python::py_error(python::ErrorKind::type, "a transmission map is (x0, y0, values)");
    const LightImage light = VANTU_TRY(light_image(PyTuple_GET_ITEM(object, 2)));
    // The values come first in the struct although they come last in the tuple. The size is taken
    // from the array, so values and box cannot disagree.
    return parallax::PlaneTransmission{{light.pixels.begin(), light.pixels.end()},
                                       VANTU_TRY(python::to_u64(PyTuple_GET_ITEM(object, 0))),
                                       VANTU_TRY(python::to_u64(PyTuple_GET_ITEM(object, 1))), light.width,
                                       light.height};
}

// Shows a plane in the shapes the readers above use: mask and transmission as (x0, y0, values),
// each level as a light array. The list of levels keeps the plane's order, so index 0 is the
// level0 that depth_plane takes in.
PyResult<PyObject*> plane_dict(const parallax::DepthPlane& plane) {
    PyObject* dict = python::checked_new(PyDict_New());
    PyRef owner = PyRef::steal(dict);
    VANTU_TRY(python::dict_set_str(dict, "name", plane.name));
    std::vector<PyRef> levels;
    for (const LightImage& level : plane.levels) levels.push_back(PyRef::steal(VANTU_TRY(light_array(level))));
    VANTU_TRY(python::dict_set_object_list(dict, "levels", std::move(levels)));
    VANTU_TRY(python::dict_set_object(dict, "mask", VANTU_TRY(mask_tuple(plane.mask))));
    // The key exists for every plane, holding a tuple or None, so tests can tell a plane without a
    // transmission map from a missing field.
    if (plane.transmission) {
        const parallax::PlaneTransmission& t = *plane.transmission;
        PyRef values = PyRef::steal(VANTU_TRY(pixels_array(t.values, t.width, t.height)));
        PyRef x0 = PyRef::steal(VANTU_TRY(python::to_python(t.x0)));
        PyRef y0 = PyRef::steal(VANTU_TRY(python::to_python(t.y0)));
        VANTU_TRY(python::dict_set_object(dict, "transmission",
                                          python::checked_new(PyTuple_Pack(3, x0.get(), y0.get(), values.get()))));
    } else {
        // dict_set_object takes over a reference, so None is given with a new one; the other calls
        // here pass freshly made objects for the same reason.
        VANTU_TRY(python::dict_set_object(dict, "transmission", Py_NewRef(Py_None)));
    }
    // The origin is kept apart from the mask's own corner and may differ from it, so a test should
    // place the levels by this pair and not by x0 and y0 of the mask.
    VANTU_TRY(python::dict_set_converted(dict, "origin", std::tuple(plane.origin_x, plane.origin_y)));
    VANTU_TRY(python::dict_set_f64(dict, "distance_pc", plane.distance_pc));
    VANTU_TRY(python::dict_set_converted(dict, "has_light", plane.has_light));
    return owner.release();
}

// Describes a plane that has been proposed but not yet cut out of the image: it has a mask and a
// distance but no levels. The cloud hook and the nebula hook both return this form.
PyResult<PyObject*> candidate_dict(const parallax::PlaneCandidate& candidate) {
    PyObject* dict = python::checked_new(PyDict_New());
    PyRef owner = PyRef::steal(dict);
    VANTU_TRY(python::dict_set_str(dict, "name", candidate.name));
    VANTU_TRY(python::dict_set_object(dict, "mask", VANTU_TRY(mask_tuple(candidate.mask))));
    VANTU_TRY(python::dict_set_str(dict, "basis", candidate.basis));
    VANTU_TRY(python::dict_set_optional_str(dict, "catalog_name", candidate.catalog_name));
    VANTU_TRY(python::dict_set_f64(dict, "distance_pc", candidate.distance_pc));
    VANTU_TRY(python::dict_set_converted(dict, "may_dim", candidate.may_dim));
    return owner.release();
}

// Differs from candidate_dict in that the basis is optional here, as it is on the way in through
// cloud_candidate, and in that the distance key is "distance", not "distance_pc".
PyResult<PyObject*> cloud_dict(const parallax::CloudCandidate& cloud) {
    PyObject* dict = python::checked_new(PyDict_New());
    PyRef owner = PyRef::steal(dict);
    VANTU_TRY(python::dict_set_str(dict, "name", cloud.name));
    VANTU_TRY(python::dict_set_object(dict, "mask", VANTU_TRY(mask_tuple(cloud.mask))));
    VANTU_TRY(python::dict_set_f64(dict, "distance", cloud.distance));
    VANTU_TRY(python::dict_set_optional_str(dict, "basis", cloud.basis));
    VANTU_TRY(python::dict_set_converted(dict, "contains_focus", cloud.contains_focus));
    return owner.release();
}

// Converts in order and stops at the first failure; the vector then releases the objects made so
// far. The converter must return a new reference, because it is stolen.
template <class Item, class Convert>
PyResult<PyObject*> dict_list(const std::vector<Item>& items, Convert convert) {
    std::vector<PyRef> objects;
    for (const Item& item : items) objects.push_back(PyRef::steal(VANTU_TRY(convert(item))));
    return python::objects_to_pylist(std::move(objects));
}

// Keeps every note and warning in order.
class RecordingSink final : public base::ProgressSink {
public:
    // Appends under the lock, so reports from several threads cannot corrupt the vector. An
    // event's value holds one alternative, so at most one of the two tests below matches; other
    // kinds of event are dropped.
    void report(const base::ProgressEvent& event) override {
        const std::lock_guard lock(mutex_);
        if (const auto* note = std::get_if<base::ProgressEvent::Note>(&event.value)) messages.emplace_back(note->message);
        if (const auto* warning = std::get_if<base::ProgressEvent::Warning>(&event.value))
            messages.emplace_back(warning->message);
    }
    // Read without taking the lock, so it must be read only after the reporting call has returned,
    // as build_cloud_planes does.
    std::vector<std::string> messages;

private:
    std::mutex mutex_;
};

// Takes the mask as a bare array without a corner, unlike the hooks that take a mask tuple,
// because the caller's form of a plane holds only values and their size.
PyResult<PyObject*> caller_plane_mask(PyObject*, PyObject* args) {
    PyObject* array;
    Py_ssize_t width, height;
    if (!PyArg_ParseTuple(args, "Onn", &array, &width, &height)) return python::fetched_py_error();
    FloatGrid grid = VANTU_TRY(float_grid(array));
    // The name and the distance of 1.0 are fillers that the spec requires. Only the mask is
    // returned, so neither shows up in the result.
    const parallax::DepthPlaneSpec spec{"plane", std::move(grid.values), grid.width, grid.height, 1.0};
    return optional_mask(parallax::caller_plane_mask(spec, std::size_t(width), std::size_t(height)));
}

// Unpacks the tuple into the separate values, corner and box size that the crop function takes.
// The last two arguments are the size of the whole image, not of the mask.
PyResult<PyObject*> crop_plane_mask(PyObject*, PyObject* args) {
    PyObject* mask_object;
    Py_ssize_t width, height;
    if (!PyArg_ParseTuple(args, "Onn", &mask_object, &width, &height)) return python::fetched_py_error();
    const PlaneMask mask = VANTU_TRY(plane_mask(mask_object));
    return optional_mask(parallax::crop_plane_mask(mask.values, mask.x0, mask.y0, mask.width, mask.height,
                                                   std::size_t(width), std::size_t(height)));
}

// Returns a mask in every successful case, so there is no None here as there is in the cropping
// and shape hooks.
PyResult<PyObject*> merge_plane_masks(PyObject*, PyObject* args) {
    PyObject *a, *b;
    if (!PyArg_ParseTuple(args, "OO", &a, &b)) return python::fetched_py_error();
    // C++ does not fix the order in which the two arguments are read. When both masks are
    // malformed, either one may be the one that raises.
    return mask_tuple(parallax::merge_plane_masks(VANTU_TRY(plane_mask(a)), VANTU_TRY(plane_mask(b))));
}

// Reads one polygon as a list of (x, y) pairs. It is a named function so that to_list can apply it
// to each item of a list of polygons, while the timing hook calls it for a single one.
PyResult<parallax::OutlinePolygon> outline_polygon(PyObject* object) {
    return python::to_list(python::to_f64_pair)(object);
}

PyResult<PyObject*> outline_plane_mask(PyObject*, PyObject* args) {
    PyObject* polygons;
    Py_ssize_t width, height;
    if (!PyArg_ParseTuple(args, "Onn", &polygons, &width, &height)) return python::fetched_py_error();
    // to_list returns a converter, which is then called on the object; here it nests, so the outer
    // list holds polygons and each inner list holds points. A single polygon must still be wrapped
    // in a list.
    return optional_mask(parallax::outline_plane_mask(VANTU_TRY(python::to_list(outline_polygon)(polygons)),
                                                      std::size_t(width), std::size_t(height)));
}

// The sign is handed on unchanged as a float; the object_ellipse_mask hook below reads the same
// light and ellipse but takes no sign.
PyResult<PyObject*> ellipse_plane_mask(PyObject*, PyObject* args) {
    PyObject *array, *ellipse;
    float sign;
    if (!PyArg_ParseTuple(args, "OOf", &array, &ellipse, &sign)) return python::fetched_py_error();
    return optional_mask(
        parallax::ellipse_plane_mask(VANTU_TRY(light_image(array)), VANTU_TRY(pixel_ellipse(ellipse)), sign));
}

PyResult<PyObject*> object_ellipse_mask(PyObject*, PyObject* args) {
    PyObject *array, *ellipse;
    if (!PyArg_ParseTuple(args, "OO", &array, &ellipse)) return python::fetched_py_error();
    return optional_mask(parallax::object_ellipse_mask(VANTU_TRY(light_image(array)), VANTU_TRY(pixel_ellipse(ellipse))));
}

// The light covers the whole image, while the result covers only the mask's box, so the returned
// array is usually smaller than the one passed in.
PyResult<PyObject*> light_around_mask(PyObject*, PyObject* args) {
    PyObject *array, *mask;
    if (!PyArg_ParseTuple(args, "OO", &array, &mask)) return python::fetched_py_error();
    return light_array(parallax::light_around_mask(VANTU_TRY(light_image(array)), VANTU_TRY(plane_mask(mask))));
}

// Sets only the distance and the transmission map; the mask, levels, origin and the rest keep
// their defaults. That limits its use to the "kept" list of the extraction, not to hooks that need
// a complete plane.
PyResult<parallax::DepthPlane> kept_plane(PyObject* object) {
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 2)
        return python::py_error(python::ErrorKind::type, "a kept plane is (distance_pc, transmission)");
    parallax::DepthPlane plane;
    plane.distance_pc = VANTU_TRY(python::to_f64(PyTuple_GET_ITEM(object, 0)));
    plane.transmission = VANTU_TRY(transmission_map(PyTuple_GET_ITEM(object, 1)));
    return plane;
}

// Returns two things at once, because the extraction both yields a plane and changes the image it
// was taken from. A test needs the pair to check that light leaving one arrives in the other.
PyResult<PyObject*> extract_plane_layers(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject *array, *mask_object, *kept_object = nullptr;
    double distance;
    int may_dim;
    static const char* keywords[] = {"starless", "mask", "distance_pc", "may_dim", "kept", nullptr};
    // The "p" code stores Python truthiness in an int, which is why may_dim is not a bool. "kept"
    // follows the bar and may be left out, so its pointer starts as null.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOdp|O", const_cast<char**>(keywords), &array, &mask_object,
                                     &distance, &may_dim, &kept_object))
        return python::fetched_py_error();
    // Not const on purpose: the extraction changes this image in place, and the changed image is
    // the first item of the result.
    LightImage starless = VANTU_TRY(light_image(array));
    const PlaneMask mask = VANTU_TRY(plane_mask(mask_object));
    std::vector<parallax::DepthPlane> kept;
    if (kept_object != nullptr) kept = VANTU_TRY(python::to_list(kept_plane)(kept_object));
    const auto plane = parallax::extract_plane_layers(starless, mask, distance, "plane", may_dim != 0, kept);
    // Must come after the extraction; converting the image earlier would return the light as it
    // was before.
    PyRef light = PyRef::steal(VANTU_TRY(light_array(starless)));
    // Without a plane, None is borrowed and not stolen, so the PyRef releases only a count it took
    // itself. PyTuple_Pack then adds its own reference in both cases.
    PyRef result = plane ? PyRef::steal(VANTU_TRY(plane_dict(*plane))) : PyRef::borrow(Py_None);
    return python::checked_new(PyTuple_Pack(2, light.get(), result.get()));
}

// Builds a star from seven items. The corner of its sprite box is given, but the box size is taken
// from the sprite array, so the two cannot disagree.
PyResult<parallax::SceneStar> scene_star(PyObject* object) {
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 7)
        return python::py_error(python::ErrorKind::type,
                                "a star is (x, y, distance_pc, box_x0, box_y0, sprite, is_galaxy)");
    parallax::SceneStar star;
    star.x = VANTU_TRY(python::to_f64(PyTuple_GET_ITEM(object, 0)));
    star.y = VANTU_TRY(python::to_f64(PyTuple_GET_ITEM(object, 1)));
    star.distance_pc = VANTU_TRY(python::to_f64(PyTuple_GET_ITEM(object, 2)));
    star.box_x0 = VANTU_TRY(python::to_u64(PyTuple_GET_ITEM(object, 3)));
    star.box_y0 = VANTU_TRY(python::to_u64(PyTuple_GET_ITEM(object, 4)));
    // A sprite array of shape (5, 7, 3) gives box_width 7, box_height 5 and 105 floats in
    // star.sprite.
    const LightImage sprite = VANTU_TRY(light_image(PyTuple_GET_ITEM(object, 5)));
    star.sprite.assign(sprite.pixels.begin(), sprite.pixels.end());
    star.box_width = sprite.width;
    star.box_height = sprite.height;
    star.is_galaxy = VANTU_TRY(python::to_bool(PyTuple_GET_ITEM(object, 6)));
    return star;
}

// Builds a complete plane from its finest level: the test gives level0 and build_plane_levels
// makes the set of levels from it. The mask's corner and the origin are read separately, so a test
// may give them different positions.
PyResult<parallax::DepthPlane> depth_plane(PyObject* object) {
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 6)
        return python::py_error(python::ErrorKind::type,
                                "a plane is (distance_pc, mask, level0, origin_x, origin_y, transmission)");
    parallax::DepthPlane plane;
    plane.name = "plane";
    plane.distance_pc = VANTU_TRY(python::to_f64(PyTuple_GET_ITEM(object, 0)));
    plane.mask = VANTU_TRY(plane_mask(PyTuple_GET_ITEM(object, 1)));
    plane.levels = parallax::build_plane_levels(VANTU_TRY(light_image(PyTuple_GET_ITEM(object, 2))));
    plane.origin_x = VANTU_TRY(python::to_u64(PyTuple_GET_ITEM(object, 3)));
    plane.origin_y = VANTU_TRY(python::to_u64(PyTuple_GET_ITEM(object, 4)));
    if (PyTuple_GET_ITEM(object, 5) != Py_None)
        plane.transmission = VANTU_TRY(transmission_map(PyTuple_GET_ITEM(object, 5)));
    // Derived and not read from the tuple: a plane given a transmission map counts as having no
    // light of its own, even though a level0 array was passed. It must follow the transmission
    // step, whose outcome it reads.
    plane.has_light = !plane.transmission;
    return plane;
}

// The stars go in through the scene and the planes as a separate argument. The result shows both
// sides: the stars left in the scene, and the planes after the merge.
PyResult<PyObject*> merge_stars_into_planes(PyObject*, PyObject* args) {
    PyObject *stars_object, *planes_object;
    if (!PyArg_ParseTuple(args, "OO", &stars_object, &planes_object)) return python::fetched_py_error();
    parallax::Scene scene;
    scene.stars = std::make_shared<const std::vector<parallax::SceneStar>>(
        VANTU_TRY(python::to_list(scene_star)(stars_object)));
    // The scene starts with an empty list and not a null pointer, since the scene's lists are
    // reached through shared pointers, as the reads of the merged scene below show.
    scene.planes = std::make_shared<const std::vector<parallax::DepthPlane>>();
    const parallax::Scene merged =
        parallax::merge_stars_into_planes(std::move(scene), VANTU_TRY(python::to_list(depth_plane)(planes_object)));
    std::vector<std::pair<double, double>> remaining;
    // A star left over is reported by its position, not its index, so a test should give its stars
    // distinct coordinates.
    for (const parallax::SceneStar& star : *merged.stars) remaining.emplace_back(star.x, star.y);
    PyRef indices = PyRef::steal(VANTU_TRY(python::to_python(remaining)));
    PyRef planes = PyRef::steal(VANTU_TRY(dict_list(*merged.planes, plane_dict)));
    return python::checked_new(PyTuple_Pack(2, indices.get(), planes.get()));
}

// Two sizes meet here. The array's shape gives the grid's rows and cols, while width and height
// are the image size passed by the caller. Values of shape (2, 3) give rows 2 and cols 3, whatever
// the image size is; keeping them consistent with cell is up to the test.
PyResult<parallax::DustLayer> dust_grid(PyObject* values, std::size_t width, std::size_t height, double cell) {
    FloatGrid grid = VANTU_TRY(float_grid(values));
    parallax::DustLayer layer;
    layer.values = std::move(grid.values);
    layer.cols = grid.width;
    layer.rows = grid.height;
    layer.width = width;
    layer.height = height;
    layer.cell = cell;
    return layer;
}

// Exposes the segmentation's intermediate maps as well as the region count, so a test can see how
// a region was formed and not only that it exists.
PyResult<PyObject*> segment_dust_clouds(PyObject*, PyObject* args) {
    PyObject* values;
    Py_ssize_t width, height;
    double cell;
    if (!PyArg_ParseTuple(args, "Onnd", &values, &width, &height, &cell)) return python::fetched_py_error();
    const parallax::CloudRegions regions =
        parallax::segment_dust_clouds(VANTU_TRY(dust_grid(values, std::size_t(width), std::size_t(height), cell)));
    PyObject* dict = python::checked_new(PyDict_New());
    PyRef owner = PyRef::steal(dict);
    VANTU_TRY(python::dict_set_converted(dict, "labels", regions.labels));
    VANTU_TRY(python::dict_set_converted(dict, "core", regions.core));
    VANTU_TRY(python::dict_set_converted(dict, "clear", regions.clear));
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> cells;
    // A box has no Python form of its own, so each becomes (x0, y0, x1, y1). The list keeps the
    // order of the segmentation's own list of boxes.
    for (const parallax::PixelBox& box : regions.cells) cells.emplace_back(box.x0, box.y0, box.x1, box.y1);
    VANTU_TRY(python::dict_set_converted(dict, "cells", cells));
    VANTU_TRY(python::dict_set_u64(dict, "region_count", regions.region_count));
    return owner.release();
}

// Reads two plain lists of numbers plus an area ratio. No estimate is an expected outcome: it
// gives None and raises nothing.
PyResult<PyObject*> cloud_distance_from_star_counts(PyObject*, PyObject* args) {
    PyObject *cloud, *reference;
    double ratio;
    if (!PyArg_ParseTuple(args, "OOd", &cloud, &reference, &ratio)) return python::fetched_py_error();
    const auto estimate = parallax::cloud_distance_from_star_counts(
        VANTU_TRY(python::to_list(python::to_f64)(cloud)), VANTU_TRY(python::to_list(python::to_f64)(reference)), ratio);
    if (!estimate) Py_RETURN_NONE;
    // The order is fixed by position: distance, its lower and upper bounds, the stars in front,
    // then the ratio of behind to front. Tests unpack it that way, so a new field belongs at the
    // end.
    return python::to_python(std::tuple(estimate->distance, estimate->lower, estimate->upper, estimate->stars_in_front,
                                        estimate->behind_to_front));
}

// Runs the segmentation again from the raw grid, because the regions are C++ objects that the test
// cannot hand back. The region number therefore refers to the segmentation that the same values,
// size and cell produce.
PyResult<PyObject*> region_plane_mask(PyObject*, PyObject* args) {
    PyObject* values;
    Py_ssize_t width, height, region;
    double cell;
    // The format letters must match the order of the addresses, not of the declarations: the
    // double for cell sits between the image size and the region.
    if (!PyArg_ParseTuple(args, "Onndn", &values, &width, &height, &cell, &region)) return python::fetched_py_error();
    const parallax::CloudRegions regions =
        parallax::segment_dust_clouds(VANTU_TRY(dust_grid(values, std::size_t(width), std::size_t(height), cell)));
    return optional_mask(parallax::region_plane_mask(regions, std::size_t(region)));
}

// Reads the five parts of a cloud in the order of the tuple and fails on the first bad one. The
// distance is taken as given, with no range check here.
PyResult<parallax::CloudCandidate> cloud_candidate(PyObject* object) {
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 5)
        return python::py_error(python::ErrorKind::type, "a cloud is (name, mask, distance, basis, contains_focus)");
    parallax::CloudCandidate cloud;
    cloud.name = VANTU_TRY(python::to_text(PyTuple_GET_ITEM(object, 0)));
    cloud.mask = VANTU_TRY(plane_mask(PyTuple_GET_ITEM(object, 1)));
    cloud.distance = VANTU_TRY(python::to_f64(PyTuple_GET_ITEM(object, 2)));
    // None leaves the basis unset, which is different from giving an empty text.
    if (PyTuple_GET_ITEM(object, 3) != Py_None) cloud.basis = VANTU_TRY(python::to_text(PyTuple_GET_ITEM(object, 3)));
    cloud.contains_focus = VANTU_TRY(python::to_bool(PyTuple_GET_ITEM(object, 4)));
    return cloud;
}

// The third number is the distance. The triple is unpacked into named parts so that it cannot be
// mixed up with the coordinates when the struct is filled.
PyResult<parallax::StarWithDistance> star_with_distance(PyObject* object) {
    const auto [x, y, distance] = VANTU_TRY(python::to_f64_triple(object));
    return parallax::StarWithDistance{x, y, distance};
}

// Combines clouds, an optional dust grid and stars with distances, and returns the planned planes
// together with what was reported on the way. The planes are candidates with masks and distances,
// not extracted layers.
PyResult<PyObject*> build_cloud_planes(PyObject*, PyObject* args) {
    PyObject *candidates, *dust, *stars, *focus;
    double background;
    if (!PyArg_ParseTuple(args, "OOOOd", &candidates, &dust, &stars, &focus, &background))
        return python::fetched_py_error();
    // Stays empty when dust is None, so the planner is told that there is no dust map and not that
    // the map has no regions.
    std::optional<parallax::CloudRegions> regions;
    if (dust != Py_None) {
        PyObject *values;
        Py_ssize_t width, height;
        double cell;
        // The dust argument is parsed like a call's argument tuple, so it must be a real tuple; a
        // list is refused with an exception.
        if (!PyArg_ParseTuple(dust, "Onnd", &values, &width, &height, &cell)) return python::fetched_py_error();
        regions = parallax::segment_dust_clouds(VANTU_TRY(dust_grid(values, std::size_t(width), std::size_t(height), cell)));
    }
    // Lives on the stack and is passed by address, so it has to outlive the call below. Its
    // messages are read only once that call has returned.
    RecordingSink sink;
    const auto planes = parallax::build_cloud_planes(
        VANTU_TRY(python::to_list(cloud_candidate)(candidates)), regions,
        VANTU_TRY(python::to_list(star_with_distance)(stars)), VANTU_TRY(python::to_f64_pair(focus)), background, &sink);
    PyRef list = PyRef::steal(VANTU_TRY(dict_list(planes, candidate_dict)));
    PyRef notes = PyRef::steal(VANTU_TRY(python::to_python(sink.messages)));
    return python::checked_new(PyTuple_Pack(2, list.get(), notes.get()));
}

// Runs the whole placement as the scene builder would see it: options with file paths, the image's
// WCS, the image itself and the distances given by name. Nebulae and dark clouds come back as two
// separate lists.
PyResult<PyObject*> place_nebula_distances(PyObject*, PyObject* args, PyObject* kwargs) {
    // The optional arguments have different starting values: object_distances begins as None, so
    // leaving it out and passing None mean the same, while given begins as null and is tested for
    // that.
    PyObject *array, *wcs_object, *focus, *objects, *object_distances = Py_None, *given = nullptr;
    double background;
    static const char* keywords[] = {"starless", "wcs", "focus", "background_pc", "objects", "object_distances",
                                     "given", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOdO|OO", const_cast<char**>(keywords), &array, &wcs_object,
                                     &focus, &background, &objects, &object_distances, &given))
        return python::fetched_py_error();
    const LightImage starless = VANTU_TRY(light_image(array));
    // Copies the Wcs out of the Python object, so the placement works on its own value and not on
    // one owned by Python.
    const core::Wcs wcs = *VANTU_TRY(python::downcast_wcs(wcs_object));
    // Only the two paths are set; every other scene option keeps its default, so a test of this
    // hook also depends on those defaults.
    parallax::SceneOptions options;
    options.objects = VANTU_TRY(python::to_path(objects));
    if (object_distances != Py_None) options.object_distances = VANTU_TRY(python::to_path(object_distances));
    parallax::GivenDistances distances;
    if (given != nullptr) {
        PyObject *key, *value;
        // PyDict_Next uses this as its cursor, so it must start at 0 and not be changed in the
        // loop. The key and value are borrowed, and both are converted at once, so no reference to
        // them is kept.
        Py_ssize_t position = 0;
        while (PyDict_Next(given, &position, &key, &value))
            distances.insert_or_assign(VANTU_TRY(python::to_text(key)), VANTU_TRY(python::to_f64(value)));
    }
    auto placed = parallax::place_nebula_distances(options, wcs, starless, VANTU_TRY(python::to_f64_pair(focus)),
                                                   background, distances);
    // The placement reports a ParallaxError, not a Python one; the same mapping as for the video
    // options decides which exception is raised.
    if (!placed) return std::unexpected(python::parallax_error_to_exception(placed.error()));
    PyRef nebulae = PyRef::steal(VANTU_TRY(dict_list(placed->nebulae, candidate_dict)));
    PyRef clouds = PyRef::steal(VANTU_TRY(dict_list(placed->dark_clouds, cloud_dict)));
    return python::checked_new(PyTuple_Pack(2, nebulae.get(), clouds.get()));
}

// Times the two stages apart on the same inputs. All arguments are converted before the first run,
// so the cost of reading Python objects is not in either figure.
PyResult<PyObject*> plane_stage_seconds(PyObject*, PyObject* args) {
    PyObject *array, *mask_object, *polygon;
    Py_ssize_t outline_size;
    int repeats;
    if (!PyArg_ParseTuple(args, "OOOni", &array, &mask_object, &polygon, &outline_size, &repeats) || repeats < 1)
        return python::fetched_py_error();
    const LightImage starless = VANTU_TRY(light_image(array));
    const PlaneMask mask = VANTU_TRY(plane_mask(mask_object));
    // The mask function takes a list of polygons, so the single one is wrapped once here and not
    // inside the timed call.
    const std::vector<parallax::OutlinePolygon> outline{VANTU_TRY(outline_polygon(polygon))};
    // Later runs find less to move, but fill and split the same region as the first.
    LightImage work = starless;
    // The distance, name and flag are fixed, and no planes are kept, so runs differ only in the
    // light left in the working image. The result is discarded inside the lambda, so the time
    // includes freeing it.
    const double extraction = median_seconds(
        [&] { (void)parallax::extract_plane_layers(work, mask, 500.0, "plane", true, {}); }, repeats);
    // The outline is drawn into a square image: one size serves as both width and height, so a
    // size of 1000 covers 1000 * 1000 pixels.
    const double outline_mask = median_seconds(
        [&] { (void)parallax::outline_plane_mask(outline, std::size_t(outline_size), std::size_t(outline_size)); },
        repeats);
    return python::to_python(std::tuple(extraction, outline_mask));
}

// Hooks with optional named arguments go through keywords_method and carry both flags; the rest
// take only a positional tuple. A flag that does not match its wrapper would make Python call it
// with the wrong arguments. The null entry marks the end.
PyMethodDef methods[] = {
    {"caller_plane_mask", entry<caller_plane_mask>, METH_VARARGS, nullptr},
    {"crop_plane_mask", entry<crop_plane_mask>, METH_VARARGS, nullptr},
    {"merge_plane_masks", entry<merge_plane_masks>, METH_VARARGS, nullptr},
    {"outline_plane_mask", entry<outline_plane_mask>, METH_VARARGS, nullptr},
    {"ellipse_plane_mask", entry<ellipse_plane_mask>, METH_VARARGS, nullptr},
    {"object_ellipse_mask", entry<object_ellipse_mask>, METH_VARARGS, nullptr},
    {"light_around_mask", entry<light_around_mask>, METH_VARARGS, nullptr},
    {"extract_plane_layers", python::keywords_method<extract_plane_layers>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"merge_stars_into_planes", entry<merge_stars_into_planes>, METH_VARARGS, nullptr},
    {"segment_dust_clouds", entry<segment_dust_clouds>, METH_VARARGS, nullptr},
    {"cloud_distance_from_star_counts", entry<cloud_distance_from_star_counts>, METH_VARARGS, nullptr},
    {"region_plane_mask", entry<region_plane_mask>, METH_VARARGS, nullptr},
    {"build_cloud_planes", entry<build_cloud_planes>, METH_VARARGS, nullptr},
    {"place_nebula_distances", python::keywords_method<place_nebula_distances>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"plane_stage_seconds", entry<plane_stage_seconds>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Adds the hooks to a module that already exists. It returns 0, or -1 with an exception set, and
// the table must outlive the module since the function objects point into it.
int register_parallax_planes_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
