// The parallax option readers, which the video class will call: each hook returns what it
// read as a dict (or raises what the reader raised).
//   parse_parallax_options(**options) -> {"scene": {...}, "film": {...}}
//   parse_tour_stop(item) -> dict; parse_label(item) -> dict
//   parse_frame_size(text) -> (width, height)
//   parse_image_argument(value, name) -> path text, or a (height, width, 3) float32 array
//   validate_parallax_options(**options) -> None: both option checks, first failure raised
//   check_places_inside_image(width, height, **options) -> None
//   raise_parallax_error(variant, *texts): raises the error's Python exception
#include <Python.h>

#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "parallax/options/frame_size.hpp"
#include "parallax/options/option_checks.hpp"
#include "parallax/options/place_check.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/parallax/parallax_errors.hpp"
#include "python/parallax/parallax_image_argument.hpp"
#include "python/parallax/parallax_options_parsing.hpp"
#include "python/binding/result_helpers.hpp"

namespace vantu::testing {
namespace {

using python::PyRef;
using python::PyResult;

// Wraps the fresh dict in a result, so a builder can leave through VANTU_TRY when the allocation
// fails and does not test for null itself.
PyResult<PyObject*> new_dict() { return python::checked_new(PyDict_New()); }

// Fills the dict through the plain pointer while a PyRef holds its only reference. If a setter
// fails, VANTU_TRY returns early and the PyRef's destructor frees the half-filled dict. The same
// pattern is used by the other dict builders here.
PyResult<PyObject*> stop_dict(const parallax::TourStop& stop) {
    PyObject* dict = VANTU_TRY(new_dict());
    PyRef owner = PyRef::steal(dict);
    VANTU_TRY(python::dict_set_converted(dict, "place", stop.place));
    VANTU_TRY(python::dict_set_optional_f64(dict, "depth", stop.depth));
    VANTU_TRY(python::dict_set_optional_str(dict, "title", stop.title));
    // The first entry spells out std::pair, which fixes the element type of the braced list; the
    // bare braces after it convert to that type. Keep a spelled-out pair at the front when adding
    // or reordering keys, or the loop no longer compiles.
    for (const auto& [key, value] : {std::pair{"dolly", stop.dolly}, {"zoom", stop.zoom}, {"rotate_deg", stop.rotate_deg},
                                     {"pan", stop.pan}, {"travel", stop.travel}, {"hold", stop.hold},
                                     {"spin_deg", stop.spin_deg}, {"push", stop.push}})
        VANTU_TRY(python::dict_set_f64(dict, key, value));
    // Gives the reference up to the caller. Returning the plain pointer instead would let the
    // owner's destructor free the dict on the way out.
    return owner.release();
}

// Shared by the single-label hook and the film dict's "labels" list, so a key changed here changes
// both outputs.
PyResult<PyObject*> label_dict(const parallax::Label& label) {
    PyObject* dict = VANTU_TRY(new_dict());
    PyRef owner = PyRef::steal(dict);
    VANTU_TRY(python::dict_set_str(dict, "text", label.text));
    VANTU_TRY(python::dict_set_f64(dict, "x", label.x));
    VANTU_TRY(python::dict_set_f64(dict, "y", label.y));
    VANTU_TRY(python::dict_set_f64(dict, "radius", label.radius));
    return owner.release();
}

// Converts the items before it touches the dict. If one fails, the vector releases the objects
// already made and the key is not set. Items keep their order, and an empty vector passes on an
// empty list of objects.
template <class Item, class ToDict>
PyResult<void> set_list(PyObject* dict, const char* key, const std::vector<Item>& items, ToDict to_dict) {
    std::vector<PyRef> objects;
    // The converter returns a new reference, so it is stolen: no count is added, and the vector
    // becomes its owner.
    for (const Item& item : items) objects.push_back(PyRef::steal(VANTU_TRY(to_dict(item))));
    return python::dict_set_object_list(dict, key, std::move(objects));
}

// Hands over the path's native string, or an empty optional when there is no path, so a path that
// was not given stays distinct from an empty text.
PyResult<void> set_path(PyObject* dict, const char* key, const std::optional<std::filesystem::path>& path) {
    return python::dict_set_optional_str(dict, key, path ? std::optional(path->native()) : std::nullopt);
}

PyResult<PyObject*> scene_dict(const parallax::SceneOptions& scene) {
    PyObject* dict = VANTU_TRY(new_dict());
    PyRef owner = PyRef::steal(dict);
    VANTU_TRY(python::dict_set_optional_f64(dict, "distance_pc", scene.distance_pc));
    VANTU_TRY(python::dict_set_converted(dict, "distance_focus", scene.distance_focus));
    VANTU_TRY(python::dict_set_optional_f64(dict, "unmatched_distance_pc", scene.unmatched_distance_pc));
    VANTU_TRY(set_path(dict, "objects", scene.objects));
    VANTU_TRY(set_path(dict, "object_distances", scene.object_distances));
    VANTU_TRY(set_path(dict, "star_distances", scene.star_distances));
    VANTU_TRY(python::dict_set_converted(dict, "gaia_max_mag", scene.gaia_max_mag));
    VANTU_TRY(set_path(dict, "gaia_cache", scene.gaia_cache));
    VANTU_TRY(python::dict_set_converted(dict, "online", scene.online));
    VANTU_TRY(python::dict_set_converted(dict, "max_stars", scene.max_stars));
    // An enum goes out as its underlying number, so a test compares integers. Reordering the
    // enumerators changes what Python sees although nothing here changes.
    VANTU_TRY(python::dict_set_converted(dict, "small_stars", static_cast<int>(scene.small_stars)));
    VANTU_TRY(python::dict_set_converted(dict, "keep_galaxies", scene.keep_galaxies));
    VANTU_TRY(python::dict_set_converted(dict, "dust", scene.dust));
    VANTU_TRY(python::dict_set_converted(dict, "dust_opacity", scene.dust_opacity));
    return owner.release();
}

// Mirrors the film half of the parsed options. Tour stops and labels become lists of the same
// dicts that the single-item hooks return, so tests can compare the two forms directly.
PyResult<PyObject*> film_dict(const parallax::FilmOptions& film) {
    PyObject* dict = VANTU_TRY(new_dict());
    PyRef owner = PyRef::steal(dict);
    VANTU_TRY(python::dict_set_converted(dict, "focus", film.focus));
    // The key is set in both branches: as a tuple in the order (targets, hold, motion), or as None
    // when no automatic tour was asked for. A test can therefore read it without checking that it
    // exists.
    if (film.auto_tour) {
        const auto& tour = *film.auto_tour;
        VANTU_TRY(python::dict_set_converted(dict, "auto_tour", std::tuple(tour.targets, tour.hold, tour.motion)));
    } else {
        // dict_set_object takes over the reference it is given, as it does with the new dicts of
        // scene_dict and film_dict. None therefore needs a reference of its own here.
        VANTU_TRY(python::dict_set_object(dict, "auto_tour", PyRef::borrow(Py_None).release()));
    }
    VANTU_TRY(set_list(dict, "tour", film.tour, stop_dict));
    VANTU_TRY(set_list(dict, "labels", film.labels, label_dict));
    VANTU_TRY(python::dict_set_optional_str(dict, "watermark", film.watermark));
    for (const auto& [key, value] :
         {std::pair{"dolly", film.dolly}, {"truck", film.truck}, {"truck_angle_deg", film.truck_angle_deg},
          {"pan", film.pan}, {"zoom", film.zoom}, {"zoom_end", film.zoom_end}, {"growth_limit", film.growth_limit},
          {"fade_from", film.fade_from}, {"tour_glide", film.tour_glide}, {"seconds", film.seconds},
          {"overlay_density", film.overlay_density}})
        VANTU_TRY(python::dict_set_f64(dict, key, value));
    VANTU_TRY(python::dict_set_converted(dict, "rotate_deg", film.rotate_deg));
    // Width comes first, as in the result of the frame size hook: a film 1920 wide and 1080 high
    // gives (1920, 1080). Array shapes in this module run the other way, height first.
    VANTU_TRY(python::dict_set_converted(dict, "size", std::pair(film.width, film.height)));
    VANTU_TRY(python::dict_set_converted(dict, "fps", film.fps));
    // Start, easing and quality leave as enumerator numbers, with the same dependence on
    // enumerator order as small_stars.
    VANTU_TRY(python::dict_set_converted(dict, "start", static_cast<int>(film.start)));
    VANTU_TRY(python::dict_set_converted(dict, "easing", static_cast<int>(film.easing)));
    VANTU_TRY(python::dict_set_converted(dict, "quality", static_cast<int>(film.quality)));
    VANTU_TRY(python::dict_set_converted(dict, "tour_titles", film.tour_titles));
    VANTU_TRY(python::dict_set_converted(dict, "tour_loop", film.tour_loop));
    VANTU_TRY(python::dict_set_converted(dict, "overlay", film.overlay));
    const auto& color = film.label_color;
    VANTU_TRY(python::dict_set_converted(dict, "label_color", std::tuple(color.red, color.green, color.blue)));
    return owner.release();
}

// Parses the whole keyword set before it builds a dict, so a bad option raises the parser's own
// exception. Positional arguments are accepted by the method flags but ignored here.
PyResult<PyObject*> parse_options(PyObject*, PyObject*, PyObject* kwargs) {
    const parallax::ParallaxOptions options = VANTU_TRY(python::parse_parallax_options(kwargs));
    PyObject* dict = VANTU_TRY(new_dict());
    PyRef owner = PyRef::steal(dict);
    // The inner VANTU_TRY unwraps the nested dict first. If that fails, the outer dict is released
    // by its owner and no partial result reaches Python.
    VANTU_TRY(python::dict_set_object(dict, "scene", VANTU_TRY(scene_dict(options.scene))));
    VANTU_TRY(python::dict_set_object(dict, "film", VANTU_TRY(film_dict(options.film))));
    return owner.release();
}

// Returns None with a reference of its own, because the caller of a Python method takes over one
// reference to the result.
PyResult<PyObject*> none() { return PyRef::borrow(Py_None).release(); }

// Errors surface in a fixed order: parsing, then the scene check, then the film check. When both
// scene and film options are bad, only the scene's exception is raised.
PyResult<PyObject*> validate_options(PyObject*, PyObject*, PyObject* kwargs) {
    const parallax::ParallaxOptions options = VANTU_TRY(python::parse_parallax_options(kwargs));
    if (auto checked = parallax::validate_scene_options(options.scene); !checked)
        return std::unexpected(python::parallax_error_to_exception(checked.error()));
    if (auto checked = parallax::validate_film_options(options.film); !checked)
        return std::unexpected(python::parallax_error_to_exception(checked.error()));
    return none();
}

// The image size comes as two positional integers, and the keywords go whole to the option parser.
// Only the film half is checked, yet the scene options must still parse, or their error is raised
// first.
PyResult<PyObject*> check_places(PyObject*, PyObject* args, PyObject* kwargs) {
    unsigned long long width, height;
    if (!PyArg_ParseTuple(args, "KK", &width, &height)) return python::fetched_py_error();
    const parallax::ParallaxOptions options = VANTU_TRY(python::parse_parallax_options(kwargs));
    if (auto checked = parallax::check_places_inside_image(options.film, width, height); !checked)
        return std::unexpected(python::parallax_error_to_exception(checked.error()));
    return none();
}

PyResult<PyObject*> parse_stop(PyObject*, PyObject* item) { return stop_dict(VANTU_TRY(python::parse_tour_stop(item))); }

PyResult<PyObject*> parse_label_item(PyObject*, PyObject* item) {
    return label_dict(VANTU_TRY(python::parse_label(item)));
}

// Takes a view of the Python text and not a copy. That holds because the caller keeps the argument
// alive during the call and the view is not used after it.
PyResult<PyObject*> frame_size(PyObject*, PyObject* text) {
    const std::string_view view = VANTU_TRY(python::to_text_view(text));
    auto size = parallax::parse_frame_size(view);
    // The parser's failure is a message with no Python type, so the type is chosen here: a
    // ValueError carrying that message.
    if (!size) return python::py_error(python::ErrorKind::value, size.error());
    return python::to_python(*size);
}

// The result type tells the test which branch the reader took: text for a path, an array for
// pixels.
PyResult<PyObject*> image_argument(PyObject*, PyObject* args) {
    PyObject* value;
    const char* name;
    if (!PyArg_ParseTuple(args, "Os", &value, &name)) return python::fetched_py_error();
    image_io::ImageSource source = VANTU_TRY(python::parse_image_argument(value, name));
    if (const auto* path = std::get_if<std::filesystem::path>(&source)) return python::to_python(path->native());
    // The source holds either a path or an image. The path case has returned by now, so this
    // std::get cannot meet the other alternative.
    auto& image = std::get<image_io::RgbFloatImage>(source);
    // The samples are copied into a vector because array_over_buffer takes one over as the array's
    // memory. The size counts single floats, not pixels.
    std::vector<float> samples(image.samples.data(), image.samples.data() + image.samples.size());
    // NumPy wants rows first. An image 4 wide and 2 high has 4 * 2 * 3 = 24 samples and the shape
    // (2, 4, 3); the product must equal the vector's length.
    const std::size_t shape[] = {image.height, image.width, 3};
    return python::array_over_buffer(std::move(samples), shape);
}

// Succeeds by raising: even with valid arguments it returns an error result. This lets tests reach
// the exception mapping of an error without provoking the real failure.
PyResult<PyObject*> raise_error(PyObject*, PyObject* args) {
    const char* variant;
    // Both texts are optional in the format, and PyArg_ParseTuple leaves a variable alone when its
    // argument is absent, so they need these starting values.
    const char* first = "";
    const char* second = "";
    if (!PyArg_ParseTuple(args, "s|ss", &variant, &first, &second)) return python::fetched_py_error();
    using parallax::ParallaxError;
    const std::string_view kind = variant;
    // The error needs a value before the chain below picks one. "stopped" has no branch of its
    // own: it is what remains when no name matches, so a misspelled variant also raises the
    // stopped error.
    ParallaxError error = ParallaxError::stopped();
    // Only "open" uses the second text. The other variants use the first text or none and ignore
    // what else was passed.
    if (kind == "message") error = ParallaxError::message(first);
    else if (kind == "open") error = {ParallaxError::Open{first, second}};
    else if (kind == "gaia") error = {ParallaxError::GaiaQuery{first}};
    else if (kind == "no_background") error = {ParallaxError::NoBackgroundDistance{}};
    else if (kind == "label_font") error = {ParallaxError::LabelFont{first}};
    else if (kind == "video") error = {ParallaxError::Video{{parallax::VideoError::FfmpegFailed{first, std::nullopt}}}};
    return std::unexpected(python::parallax_error_to_exception(error));
}

template <auto Impl>
PyObject* keywords(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return python::guard_object([&] { return Impl(self, args, kwargs); });
}

// Taking the hook as a template argument gives each one its own plain function, which PyMethodDef
// needs since it cannot hold a capturing lambda. It is noexcept because a C++ exception must not
// unwind through the interpreter's C frames.
template <auto Impl>
PyObject* entry(PyObject* self, PyObject* args) noexcept {
    return python::guard_object([&] { return Impl(self, args); });
}

// The flags must agree with the wrapper's signature: keyword hooks receive three arguments,
// METH_VARARGS passes a tuple, and METH_O passes the single object itself. The null entry ends the
// table. Python keeps pointers into it, so it needs static lifetime.
PyMethodDef methods[] = {
    {"parse_parallax_options", python::keywords_method<parse_options>(), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"validate_parallax_options", python::keywords_method<validate_options>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"check_places_inside_image", python::keywords_method<check_places>(), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"parse_tour_stop", entry<parse_stop>, METH_O, nullptr},
    {"parse_label", entry<parse_label_item>, METH_O, nullptr},
    {"parse_frame_size", entry<frame_size>, METH_O, nullptr},
    {"parse_image_argument", entry<image_argument>, METH_VARARGS, nullptr},
    {"raise_parallax_error", entry<raise_error>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0 on success, or -1 with a Python exception set, which the module's init code has to
// pass on.
int register_parallax_options_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
