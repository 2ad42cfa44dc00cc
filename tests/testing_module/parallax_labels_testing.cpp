// Parallax labels, which filming reaches:
//   label_catalogued_objects(wcs, width, height, objects=, stars=[(x, y, pc, given)],
//       lifted=[(name, (x, y, a, b, angle), (x, y), pc)], background_pc=, unmatched_pc=, threads=1)
//       -> ([label, ...], every thread, and a later call with the catalog gone, got the one stored list)
//     label = (shape tag, shape numbers, rings [[(x, y), ...]], text, designation or None, x, y,
//              distance, major, minor, on_star, (r, g, b))
//   catalogue_colour(identifier) -> (r, g, b)
//   label_layout_seconds(labels, frames, repeats) -> (median engine seconds of plan_label_layout
//       for a dolly over a 6000 × 4000 image at 1920 × 1080, bytes of the plan's opacity lists)
#include <Python.h>

#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "parallax/overlay/catalogue_colour.hpp"
#include "parallax/overlay/catalogued_labels.hpp"
#include "parallax/overlay/label_layout.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/to_python.hpp"
#include "python/core/wcs_classes.hpp"
#include "parallax_testing_support.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using parallax::OverlayLabel;
using Colour = std::tuple<int, int, int>;
using Ring = std::vector<std::pair<double, double>>;

Colour colour_tuple(parallax::Rgb8 c) { return {c.red, c.green, c.blue}; }

// Returns a borrowed reference, or nullptr both when the call had no keywords at all and when this
// key is absent. Callers must not release it.
PyObject* keyword(PyObject* kwargs, const char* key) {
    return kwargs != nullptr ? PyDict_GetItemString(kwargs, key) : nullptr;
}

// Each row is read as four doubles, and an absent list gives no stars. The last number acts as a
// flag: (10, 20, 150, 1) makes a star at 150 pc with is_galaxy set, and 0 there clears it.
PyResult<std::vector<parallax::SceneStar>> scene_stars(PyObject* list) {
    std::vector<parallax::SceneStar> stars;
    if (list == nullptr) return stars;
    for (const auto& row : VANTU_TRY(python::to_list(python::to_list(python::to_f64))(list))) {
        // The length is checked before row[0] to row[3] are read, since the list converter accepts
        // rows of different lengths.
        if (row.size() != 4) return python::py_error(python::ErrorKind::value, "a star is (x, y, pc, given)");
        parallax::SceneStar star;
        star.x = row[0];
        star.y = row[1];
        star.distance_pc = row[2];
        star.is_galaxy = row[3] != 0.0;
        stars.push_back(std::move(star));
    }
    return stars;
}

// The brackets in the format group the nine values behind the name as the ellipse, the position
// and the distance. A flat tuple of the same values raises a TypeError.
PyResult<parallax::LiftedGalaxyEntry> lifted_entry(PyObject* item) {
    const char* name;
    double x, y, a, b, angle, lx, ly, pc;
    if (!PyArg_ParseTuple(item, "s(ddddd)(dd)d", &name, &x, &y, &a, &b, &angle, &lx, &ly, &pc))
        return python::fetched_py_error();
    return parallax::LiftedGalaxyEntry{name, {x, y, a, b, angle}, lx, ly, pc};
}

// The fallback applies when the key is absent. A value that was passed goes through to_f64, and
// its error goes back to the caller.
PyResult<double> keyword_f64(PyObject* kwargs, const char* key, double fallback) {
    PyObject* value = keyword(kwargs, key);
    return value == nullptr ? fallback : VANTU_TRY(python::to_f64(value));
}

// Flattens a label into plain values for comparison in Python. Numbers or rings are filled
// according to the shape and the other stays empty, so a circle of radius 12 gives [12] and no
// rings.
auto label_tuple(const OverlayLabel& label) {
    std::vector<double> numbers;
    std::vector<Ring> rings;
    std::visit(
        [&](const auto& shape) {
            using Shape = std::decay_t<decltype(shape)>;
            // These tests must be if constexpr: the lambda is compiled once for each shape type,
            // and a plain if would fail to compile where a shape has no radius or no rings.
            if constexpr (std::is_same_v<Shape, parallax::CircleShape>) numbers = {shape.radius};
            // The angle comes first here, unlike the (x, y, a, b, angle) order of the ellipse
            // arguments. An ellipse with a 30, b 20 and angle 45 gives [45, 30, 20].
            if constexpr (std::is_same_v<Shape, parallax::EllipseShape>) numbers = {shape.angle_deg, shape.a, shape.b};
            if constexpr (std::is_same_v<Shape, parallax::UserMarkShape>) numbers = {shape.radius};
            if constexpr (std::is_same_v<Shape, parallax::OutlineShape>)
                for (const auto& ring : shape.rings) {
                    // The new ring is added before its points, so a ring without points still
                    // shows up as an empty list and the ring count is kept.
                    rings.emplace_back();
                    for (const auto& p : ring) rings.back().emplace_back(p.x, p.y);
                }
        },
        label.shape);
    // The tag is the index of the alternative in the shape variant, so reordering that variant
    // changes the numbers the Python tests see.
    return std::tuple(static_cast<int>(label.shape.index()), numbers, rings, label.text,
                      label.object ? std::optional(label.object->designation) : std::nullopt, label.x, label.y,
                      label.distance, label.major, label.minor, label.on_star, colour_tuple(label.colour));
}

// Builds a prepared scene by hand, labels it from several threads at once and then once more, and
// reports whether every call returned the same stored list.
PyResult<PyObject*> label_objects(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* wcs_object;
    unsigned long long width, height;
    if (!PyArg_ParseTuple(args, "OKK", &wcs_object, &width, &height)) return python::fetched_py_error();
    parallax::PreparedScene prepared;
    prepared.wcs = *VANTU_TRY(python::downcast_wcs(wcs_object));
    prepared.width = width;
    prepared.height = height;
    if (PyObject* objects = keyword(kwargs, "objects"); objects != nullptr && objects != Py_None)
        prepared.objects = VANTU_TRY(python::to_path(objects));
    if (PyObject* lifted = keyword(kwargs, "lifted"))
        prepared.lifted_galaxies = VANTU_TRY(python::to_list(lifted_entry)(lifted));
    parallax::Scene& scene = prepared.scene;
    // The pointer is set even when no stars are given, so it refers to an empty vector and is not
    // null. The planes below are treated in the same way.
    scene.stars = std::make_shared<const std::vector<parallax::SceneStar>>(VANTU_TRY(scene_stars(keyword(kwargs, "stars"))));
    scene.planes = std::make_shared<const std::vector<parallax::DepthPlane>>();
    scene.background_pc = VANTU_TRY(keyword_f64(kwargs, "background_pc", 1000.0));
    scene.unmatched_pc = VANTU_TRY(keyword_f64(kwargs, "unmatched_pc", 700.0));
    // The count arrives as a double and the cast drops any fraction. It has to be 1 or more,
    // because the first worker's result is read below.
    const auto threads = static_cast<std::size_t>(VANTU_TRY(keyword_f64(kwargs, "threads", 1.0)));

    using Outcome = std::expected<std::shared_ptr<const parallax::LabelList>, parallax::ParallaxError>;
    // Sized before the workers start, so the vector does not move while they run. Each worker
    // writes its own slot, which is why no lock is needed.
    std::vector<std::optional<Outcome>> outcomes(threads);
    {
        // The inner scope joins the workers: the jthread destructors wait for each one, so all the
        // slots are written before they are read. The index is captured by value because it
        // changes while the threads run.
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < threads; ++i)
            workers.emplace_back([&, i] { outcomes[i] = parallax::label_catalogued_objects(prepared); });
    }
    const Outcome& first = *outcomes[0];
    if (!first) return python::py_error(python::ErrorKind::runtime, parallax::parallax_error_text(first.error()));
    bool same = true;
    // Compares shared pointers, not contents. Two equal lists built separately would give false,
    // which is how a second search would show.
    for (const auto& outcome : outcomes) same = same && **outcome && **outcome == *first;
    prepared.objects = "/nonexistent/objects.bin";  // a later filming never searches again
    const Outcome later = parallax::label_catalogued_objects(prepared);
    // The later call must succeed and return the first list, and that list must be the one
    // prepared holds. A failure here gives False and not an exception.
    same = same && later && *later == *first && *first == prepared.catalogued_labels.get();
    std::vector<decltype(label_tuple(std::declval<const OverlayLabel&>()))> rows;
    for (const OverlayLabel& label : **first) rows.push_back(label_tuple(label));
    return python::to_python(std::tuple(rows, same));
}

PyResult<PyObject*> colour(PyObject*, PyObject* args) {
    const char* identifier;
    if (!PyArg_ParseTuple(args, "s", &identifier)) return python::fetched_py_error();
    return python::to_python(colour_tuple(parallax::catalogue_colour(identifier)));
}

PyResult<PyObject*> layout_seconds(PyObject*, PyObject* args) {
    unsigned long long label_count, frames;
    int repeats;
    if (!PyArg_ParseTuple(args, "KKi", &label_count, &frames, &repeats) || repeats < 1)
        return python::fetched_py_error();
    parallax::Scene scene;
    // Only the size of the image is set and no pixels are filled in, as the timing concerns the
    // layout of labels and not drawing.
    parallax::LightImage level0;
    level0.width = 6000;
    level0.height = 4000;
    scene.field_layer = std::make_shared<const parallax::LayerBuffer>(parallax::LayerBuffer{level0});
    scene.stars = std::make_shared<const std::vector<parallax::SceneStar>>();
    scene.planes = std::make_shared<const std::vector<parallax::DepthPlane>>();
    scene.background_pc = 1000.0;
    scene.pixels_per_radian = 1e5;
    parallax::CameraPath path;
    // The focus is the centre of the 6000 × 4000 image.
    path.focus = {3000.0, 2000.0};
    path.frame_size = {1920, 1080};
    path.frame_count = frames;
    path.dolly = 0.6;
    path.zoom_end = 2.0;
    parallax::LabelPlan plan{*draw::load_embedded_font()};
    plan.overlay_density = 0.6;
    plan.plate_scale = 1.5;
    plan.text_size = 1080.0 / 42.0;
    // A fixed seed gives the same labels in each run, so timings of different builds can be
    // compared.
    std::uint64_t state = 12345;
    // A linear congruential step modulo 2^64, with wraparound intended. The shift by 11 keeps the
    // top 53 bits, and dividing by 2^53 gives a double from 0 up to but not including 1.
    const auto next = [&] { return static_cast<double>((state = state * 6364136223846793005ull + 1442695040888963407ull) >> 11) / 9007199254740992.0; };
    for (std::size_t i = 0; i < label_count; ++i) {
        OverlayLabel label;
        // The object must be set before the next two lines write through it. Each label takes
        // seven draws in a fixed order, so an added or moved draw changes all the labels after it.
        label.object = core::catalog::CatalogObject{};
        label.object->magnitude = static_cast<float>(6.0 + 10.0 * next());
        label.object->major_axis_arcmin = static_cast<float>(0.5 + 30.0 * next());
        label.x = 6000.0 * next();
        label.y = 4000.0 * next();
        label.distance = 200.0 + 800.0 * next();
        label.major = label.minor = 5.0 + 200.0 * next();
        label.shape = parallax::CircleShape{label.major};
        plan.labels.push_back(label);
        // label_widths runs parallel to labels, one width from 100 to 250 for each label at the
        // same index.
        plan.label_widths.push_back(100.0 + 150.0 * next());
    }
    struct NeverStop : base::CancelPoll {
        bool should_stop() override { return false; }
    } never;
    const double seconds = median_seconds([&] { (void)parallax::plan_label_layout(plan, path, scene, 30.0, never); }, repeats);
    // Read after the timing, so it describes the plan as the last repeat left it. It counts
    // elements and not reserved capacity: 1200 floats give 4800 bytes.
    const std::size_t bytes = (plan.label_opacity.values.size() + plan.field_opacity.values.size()) * sizeof(float);
    return python::to_python(std::tuple(seconds, bytes));
}

PyMethodDef methods[] = {
    {"label_catalogued_objects", python::keywords_method<label_objects>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"catalogue_colour", entry<colour>, METH_VARARGS, nullptr},
    {"label_layout_seconds", entry<layout_seconds>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_parallax_labels_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
