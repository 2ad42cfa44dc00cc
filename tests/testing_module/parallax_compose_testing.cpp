// Parallax frame composition, reached before the video class draws frames. Light goes in and
// out as float32 arrays of shape (h, w, 3).
//   layer_kernel_targets() -> [target name, ...] the layer row builds this processor runs
//   layer_through_mapping(layer, origin, step_x, step_y, frame_width, frame_height, target)
//       -> light: level 0 of `layer` seen through the mapping by that build's row kernel
//   dusty_layer_through_mapping(layer, origin, step_x, step_y, frame_width, frame_height, target,
//                               dust_rows, cell, dust_origin, dust_step_x, dust_step_y)
//       -> light: as layer_through_mapping, dimmed by a dust layer of `cell`-sized cells (a list
//       of rows of transmissions) seen through the dust mapping
//   layer_kernel_seconds(layer, origin, step_x, step_y, frame_width, frame_height, target, repeats)
//       -> median seconds of the whole frame, rows on the pool
//   builder_scene_frame(frame, blend) -> light: the test builder scene along a moving path
//   compose_bench_seconds(repeats) -> (standard, high, path_passes, passed): median seconds of a
//       1080p frame composed and tone-mapped as video frames are (for "high" drawn at doubled
//       size with blended levels, then halved) from a 6000 × 4000 scene, and of testing a
//       240-frame path that stays inside the image
#include <Python.h>

#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/saturating_cast.hpp"
#include "parallax/camera_fit/fit_passes.hpp"
#include "parallax/camera_fit/light_edge_flags.hpp"
#include "parallax/compose/compose_kernels.hpp"
#include "parallax/compose/composite_frame.hpp"
#include "parallax/compose/tone_mapped_frame.hpp"
#include "platform/thread_pool.hpp"
#include "python/to_python.hpp"
#include "../cpp/parallax/parallax_test_scene.hpp"
#include "parallax_testing_support.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using parallax::CameraPath;
using parallax::FrameLight;
using parallax::LayerRowJob;
using parallax::LayerRowKernel;
using platform::CpuTarget;

constexpr CpuTarget layer_targets[] = {CpuTarget::avx512, CpuTarget::avx2_fma, CpuTarget::sse41, CpuTarget::baseline};

PyResult<LayerRowKernel> layer_kernel_named(const char* name) {
    for (CpuTarget target : layer_targets)
        if (std::string(platform::cpu_target_name(target)) == name) {
            if (const LayerRowKernel kernel = parallax::layer_row_kernel_for(target)) return kernel;
            return python::py_error(python::ErrorKind::value, std::string("this processor cannot run ") + name);
        }
    return python::py_error(python::ErrorKind::value, std::string("no layer kernel build ") + name);
}

PyResult<PyObject*> layer_kernel_targets(PyObject*, PyObject*) {
    std::vector<std::string> names;
    for (CpuTarget target : layer_targets)
        if (parallax::layer_row_kernel_for(target)) names.emplace_back(platform::cpu_target_name(target));
    return python::to_python(names);
}

struct MappedLayer {
    LightImage layer;
    LayerRowJob job;
    LayerRowKernel kernel = nullptr;
    std::size_t frame_width = 0;
    std::size_t frame_height = 0;
};

PyResult<MappedLayer> mapped_layer(PyObject* args, int* repeats) {
    PyObject* array;
    double ox, oy, xx, xy, yx, yy;
    Py_ssize_t fw, fh;
    const char* target;
    const bool parsed = repeats != nullptr
                            ? PyArg_ParseTuple(args, "O(dd)(dd)(dd)nnsi", &array, &ox, &oy, &xx, &xy, &yx, &yy, &fw, &fh,
                                               &target, repeats)
                            : PyArg_ParseTuple(args, "O(dd)(dd)(dd)nns", &array, &ox, &oy, &xx, &xy, &yx, &yy, &fw, &fh,
                                               &target);
    if (!parsed) return python::fetched_py_error();
    if (fw < 0 || fh < 0 || (repeats != nullptr && *repeats < 1))
        return python::py_error(python::ErrorKind::value, "sizes and repeats must be positive");
    MappedLayer mapped;
    mapped.layer = VANTU_TRY(light_image(array));
    mapped.kernel = VANTU_TRY(layer_kernel_named(target));
    mapped.frame_width = static_cast<std::size_t>(fw);
    mapped.frame_height = static_cast<std::size_t>(fh);
    mapped.job.mapping = {{ox, oy}, {xx, xy}, {yx, yy}};
    mapped.job.c1 = mapped.frame_width;
    return mapped;
}

void draw_mapped(MappedLayer& mapped, FrameLight& light) {
    mapped.job.level_a = &mapped.layer;
    light.width = mapped.frame_width;
    light.height = mapped.frame_height;
    light.pixels.resize(light.width * light.height);  // drawing clears it
    const parallax::LayerRows rows{mapped.job, 0, light.height};
    parallax::FrameLightRows target(light);
    parallax::draw_frame_bands(light.width, light.height, {&rows, 1}, mapped.kernel, nullptr, target);
}

PyResult<PyObject*> layer_through_mapping(PyObject*, PyObject* args) {
    MappedLayer mapped = VANTU_TRY(mapped_layer(args, nullptr));
    FrameLight light;
    draw_mapped(mapped, light);
    return pixels_array(light.pixels, light.width, light.height);
}

PyResult<PyObject*> dusty_layer_through_mapping(PyObject*, PyObject* args) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count != 12) return python::py_error(python::ErrorKind::type, "dusty_layer_through_mapping takes 12 arguments");
    PyObject* const layer_args = PyTuple_GetSlice(args, 0, 7);
    if (layer_args == nullptr) return python::fetched_py_error();
    PyResult<MappedLayer> parsed = mapped_layer(layer_args, nullptr);
    Py_DECREF(layer_args);
    MappedLayer mapped = VANTU_TRY(std::move(parsed));
    PyObject* rows;
    double cell, ox, oy, xx, xy, yx, yy;
    PyObject* const dust_args = PyTuple_GetSlice(args, 7, 12);
    if (dust_args == nullptr) return python::fetched_py_error();
    const bool dust_parsed =
        PyArg_ParseTuple(dust_args, "Od(dd)(dd)(dd)", &rows, &cell, &ox, &oy, &xx, &xy, &yx, &yy) != 0;
    Py_DECREF(dust_args);
    if (!dust_parsed) return python::fetched_py_error();
    const parallax::DustMap map = VANTU_TRY(dust_map_rows(rows));
    if (map.width == 0 || map.height == 0 || !(cell > 0.0))
        return python::py_error(python::ErrorKind::value, "the dust needs cells and a positive cell size");
    parallax::DustLayer layer;
    layer.values = map.values;
    layer.cols = map.width;
    layer.rows = map.height;
    layer.cell = cell;
    const parallax::LayerDust dust{&layer, {{ox, oy}, {xx, xy}, {yx, yy}}};
    mapped.job.dust = &dust;
    FrameLight light;
    draw_mapped(mapped, light);
    return pixels_array(light.pixels, light.width, light.height);
}

PyResult<PyObject*> layer_kernel_seconds(PyObject*, PyObject* args) {
    int repeats = 0;
    MappedLayer mapped = VANTU_TRY(mapped_layer(args, &repeats));
    FrameLight light;
    draw_mapped(mapped, light);
    return python::to_python(median_seconds([&] { draw_mapped(mapped, light); }, repeats));
}

PyResult<PyObject*> builder_scene_frame(PyObject*, PyObject* args) {
    unsigned long long frame;
    int blend;
    if (!PyArg_ParseTuple(args, "Kp", &frame, &blend)) return python::fetched_py_error();
    const parallax::Scene scene = parallax::test_scene::builder_scene();
    const CameraPath path = parallax::test_scene::busy_path();
    if (frame >= path.frame_count) return python::py_error(python::ErrorKind::value, "no such frame");
    FrameLight light;
    parallax::composite_frame(path, scene, frame, blend != 0, light);
    return pixels_array(light.pixels, light.width, light.height);
}

// The benchmark scene: 6000 × 4000 background and far field, three planes with transmission
// maps, a given dust map and 5000 stars.
parallax::Scene bench_scene() {
    namespace ts = parallax::test_scene;
    constexpr std::size_t width = 6000, height = 4000;
    parallax::Scene scene = ts::uniform_scene(width, height, 0.2f);
    scene.field_layer = std::make_shared<const parallax::LayerBuffer>(
        parallax::build_scene_layer_levels(ts::patterned_light(width, height, 0.3f)));
    scene.star_field_layer = std::make_shared<const parallax::LayerBuffer>(
        parallax::build_scene_layer_levels(ts::patterned_light(width, height, 0.05f)));
    scene.unmatched_pc = 800.0;
    scene.far_pc = 600.0;
    std::vector<parallax::DepthPlane> planes;
    for (int i = 0; i < 3; ++i) {
        parallax::DepthPlane plane;
        const std::size_t side = 1200;
        plane.name = "plane";
        plane.levels = parallax::build_plane_levels(ts::patterned_light(side, side, 0.2f));
        plane.origin_x = plane.mask.x0 = 1500 + 1000 * i;
        plane.origin_y = plane.mask.y0 = 1200 + 300 * i;
        plane.mask.width = plane.mask.height = side;
        plane.mask.values.assign(side * side, 1.0f);
        parallax::PlaneTransmission map;
        map.x0 = plane.origin_x;
        map.y0 = plane.origin_y;
        map.width = map.height = side;
        map.values.assign(side * side, {0.7f, 0.6f, 0.8f});
        plane.transmission = std::move(map);
        plane.distance_pc = 40.0 + 15.0 * i;
        plane.has_light = true;
        planes.push_back(std::move(plane));
    }
    scene.planes = std::make_shared<const std::vector<parallax::DepthPlane>>(std::move(planes));
    parallax::DustLayer dust;
    dust.width = width;
    dust.height = height;
    dust.cell = 16.0;
    dust.cols = width / 16;
    dust.rows = height / 16;
    dust.values.assign(dust.cols * dust.rows, 0.7f);
    dust.from_given_map = true;
    scene.dust = std::make_shared<const parallax::DustLayer>(std::move(dust));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> ux(20.0, width - 20.0), uy(20.0, height - 20.0), ud(60.0, 900.0);
    std::vector<parallax::SceneStar> stars;
    for (int i = 0; i < 5000; ++i) stars.push_back(ts::make_star(ux(random), uy(random), ud(random), 11, 1.0f));
    scene.stars = std::make_shared<const std::vector<parallax::SceneStar>>(std::move(stars));
    return scene;
}

PyResult<PyObject*> compose_bench_seconds(PyObject*, PyObject* args) {
    int repeats;
    if (!PyArg_ParseTuple(args, "i", &repeats) || repeats < 1) return python::fetched_py_error();
    const parallax::Scene scene = bench_scene();
    CameraPath path;
    path.focus = {3000.0, 2000.0};
    path.frame_size = {1920, 1080};
    path.frame_count = 240;
    path.dolly = 0.5;
    path.pan = 0.3;
    path.truck = {0.0005, 0.0};
    path.zoom = 1.0;
    const auto frame_seconds = [&](parallax::Quality quality) {
        CameraPath frame_path = path;
        frame_path.quality = quality;
        std::vector<std::uint8_t> bytes(1920 * 1080 * 3);
        std::uint64_t frame = 0;
        return median_seconds(
            [&] { parallax::draw_tone_mapped_frame(frame_path, scene, frame++ % frame_path.frame_count, bytes); },
            repeats);
    };
    const double standard = frame_seconds(parallax::Quality::standard);
    const double high = frame_seconds(parallax::Quality::high);
    const std::vector<parallax::EdgeCheck> checks = parallax::light_edge_flags(scene);
    struct NeverStop final : base::CancelPoll {
        bool should_stop() override { return false; }
    } never;
    // A path that stays inside, so that every one of its frames is tested.
    CameraPath inside = path;
    inside.truck = {0.0, 0.0};
    inside.zoom = 1.5;
    bool passed = false;
    const double passes =
        median_seconds([&] { passed = parallax::path_passes(inside, scene, checks, never); }, repeats);
    return python::to_python(std::tuple(standard, high, passes, passed));
}

PyMethodDef methods[] = {
    {"layer_kernel_targets", entry<layer_kernel_targets>, METH_NOARGS, nullptr},
    {"layer_through_mapping", entry<layer_through_mapping>, METH_VARARGS, nullptr},
    {"dusty_layer_through_mapping", entry<dusty_layer_through_mapping>, METH_VARARGS, nullptr},
    {"layer_kernel_seconds", entry<layer_kernel_seconds>, METH_VARARGS, nullptr},
    {"builder_scene_frame", entry<builder_scene_frame>, METH_VARARGS, nullptr},
    {"compose_bench_seconds", entry<compose_bench_seconds>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_parallax_compose_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
