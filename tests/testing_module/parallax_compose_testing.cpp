// Parallax frame composition, reached before the video class draws frames. Light goes in and
// out as float32 arrays of shape (h, w, 3).
//   layer_kernel_targets() -> [target name, ...] the layer row builds this processor runs
//   layer_through_mapping(layer, origin, step_x, step_y, frame_width, frame_height, target, unshared=False)
//       -> light: level 0 of `layer` seen through the mapping by that build's row kernel;
//       `unshared`: with every pixel's reads and chunk's dimming found for it alone
//   dusty_layer_through_mapping(layer, origin, step_x, step_y, frame_width, frame_height, target,
//                               dust_rows, cell, dust_origin, dust_step_x, dust_step_y, unshared=False)
//       -> light: as layer_through_mapping, dimmed by a dust layer of `cell`-sized cells (a list
//       of rows of transmissions) seen through the dust mapping
//   layer_kernel_times(layer, origin, step_x, step_y, frame_width, frame_height, target, calls)
//       -> [(wall, cpu), ...] seconds of each of `calls` draws of the whole frame (rows on the
//       pool) after one untimed draw; cpu is the process's CPU time, all threads
//   builder_scene_frame(frame, blend, unrotated=False, unshared=False, target=best) -> light: the
//       test builder scene along a moving path (without its rotation when `unrotated`), drawn by
//       that layer row build, with every read and chunk's dimming found alone when `unshared`
//   compose_bench_times(rounds, calls) -> (standard, high, path_passes, passed): [(wall, cpu), ...]
//       seconds of each 1080p frame composed and tone-mapped as video frames are (for "high"
//       drawn at doubled size with blended levels, then halved) from a 6000 × 4000 scene, the
//       two qualities by turns, `calls` of the same frames a round each (frames 1 to 15 over and
//       over), after an untimed frame 0 of each; and the median seconds of testing a 240-frame
//       path that stays inside the image
//   compose_phase_cpu(frames, target=best) -> [(quality, [(phase, seconds a frame), ...]), ...]:
//       the thread CPU of the same frames' layers (drawn by that layer row build) by kind, of
//       the rest of the bands (stars, clearing), of halving and tone mapping, of all band work,
//       and the process CPU and wall time
#include <Python.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/saturating_cast.hpp"
#include "parallax/camera_fit/fit_passes.hpp"
#include "parallax/camera_fit/light_edge_flags.hpp"
#include "parallax/compose/compose_kernels.hpp"
#include "parallax/compose/composite_frame.hpp"
#include "parallax/compose/tone_mapped_frame.hpp"
#include "platform/threads/thread_pool.hpp"
#include "python/binding/to_python.hpp"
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

// The process's CPU time so far, all threads, in seconds.
double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The wall and process CPU seconds of each of `calls` calls.
template <class Call>
std::vector<std::pair<double, double>> call_times(Call&& call, int calls) {
    std::vector<std::pair<double, double>> times;
    for (int i = 0; i < calls; ++i) {
        const double cpu = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        call();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        times.emplace_back(wall, process_cpu_seconds() - cpu);
    }
    return times;
}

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
    int unshared = 0;
    const bool parsed = repeats != nullptr
                            ? PyArg_ParseTuple(args, "O(dd)(dd)(dd)nnsi", &array, &ox, &oy, &xx, &xy, &yx, &yy, &fw, &fh,
                                               &target, repeats)
                            : PyArg_ParseTuple(args, "O(dd)(dd)(dd)nns|p", &array, &ox, &oy, &xx, &xy, &yx, &yy, &fw, &fh,
                                               &target, &unshared);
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
    mapped.job.unshared_reads = unshared != 0;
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
    if (count != 12 && count != 13)
        return python::py_error(python::ErrorKind::type, "dusty_layer_through_mapping takes 12 or 13 arguments");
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
    if (count == 13) {
        const int unshared = PyObject_IsTrue(PyTuple_GET_ITEM(args, 12));
        if (unshared < 0) return python::fetched_py_error();
        mapped.job.unshared_reads = unshared != 0;
    }
    FrameLight light;
    draw_mapped(mapped, light);
    return pixels_array(light.pixels, light.width, light.height);
}

PyResult<PyObject*> layer_kernel_times(PyObject*, PyObject* args) {
    int calls = 0;
    MappedLayer mapped = VANTU_TRY(mapped_layer(args, &calls));
    FrameLight light;
    draw_mapped(mapped, light);
    return python::to_python(call_times([&] { draw_mapped(mapped, light); }, calls));
}

// The layer row build that unshared_layer_rows calls, set before each frame drawn through it
// (frames are drawn one at a time under the interpreter's lock).
LayerRowKernel unshared_target = nullptr;

void unshared_layer_rows(parallax::LightPixel* rows, std::size_t frame_width, std::size_t first_row,
                         std::size_t row_count, const LayerRowJob& job) {
    LayerRowJob unshared = job;
    unshared.unshared_reads = true;
    unshared_target(rows, frame_width, first_row, row_count, unshared);
}

PyResult<PyObject*> builder_scene_frame(PyObject*, PyObject* args) {
    unsigned long long frame;
    int blend, unrotated = 0, unshared = 0;
    const char* target = nullptr;
    if (!PyArg_ParseTuple(args, "Kp|ppz", &frame, &blend, &unrotated, &unshared, &target))
        return python::fetched_py_error();
    const parallax::Scene scene = parallax::test_scene::builder_scene();
    CameraPath path = parallax::test_scene::busy_path();
    if (unrotated) path.rotate = {0.0, 0.0};
    if (frame >= path.frame_count) return python::py_error(python::ErrorKind::value, "no such frame");
    const LayerRowKernel kernel = target != nullptr ? VANTU_TRY(layer_kernel_named(target)) : parallax::layer_row_kernel();
    FrameLight light;
    light.pixels.resize(path.frame_size[0] * path.frame_size[1]);
    light.width = path.frame_size[0];
    light.height = path.frame_size[1];
    parallax::FrameLightRows rows(light);
    unshared_target = kernel;
    parallax::composite_frame_bands(path, scene, frame, blend != 0, rows, unshared ? unshared_layer_rows : kernel);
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

// The bench's camera path, before its quality is set.
CameraPath bench_path() {
    CameraPath path;
    path.focus = {3000.0, 2000.0};
    path.frame_size = {1920, 1080};
    path.frame_count = 240;
    path.dolly = 0.5;
    path.pan = 0.3;
    path.truck = {0.0005, 0.0};
    path.zoom = 1.0;
    return path;
}

CameraPath with_quality(CameraPath path, parallax::Quality quality) {
    path.quality = quality;
    return path;
}

// The frames the bench draws, from frame 1 on, each as often as the others when the rounds'
// calls add up to a multiple of it.
constexpr std::uint64_t bench_frames = 15;

PyResult<PyObject*> compose_bench_times(PyObject*, PyObject* args) {
    int rounds, calls;
    if (!PyArg_ParseTuple(args, "ii", &rounds, &calls)) return python::fetched_py_error();
    if (rounds < 1 || calls < 1) return python::py_error(python::ErrorKind::value, "rounds and calls must be positive");
    const parallax::Scene scene = bench_scene();
    const CameraPath standard_path = with_quality(bench_path(), parallax::Quality::standard);
    const CameraPath high_path = with_quality(bench_path(), parallax::Quality::high);
    std::vector<std::uint8_t> bytes(1920 * 1080 * 3);
    // One untimed frame of each first: the workers' band scratch is then allocated and touched.
    parallax::draw_tone_mapped_frame(standard_path, scene, 0, bytes);
    parallax::draw_tone_mapped_frame(high_path, scene, 0, bytes);
    std::vector<std::pair<double, double>> standard, high;
    for (int round = 0; round < rounds; ++round) {
        // Both qualities draw the same frames, in either order by turns: frames 1 to
        // bench_frames over and over, a round taking on from where the one before stopped.
        const auto first = static_cast<std::uint64_t>(round) * static_cast<std::uint64_t>(calls);
        const auto draw = [&](const CameraPath& path, std::vector<std::pair<double, double>>& times) {
            std::uint64_t call = first;
            for (const auto& time : call_times(
                     [&] { parallax::draw_tone_mapped_frame(path, scene, 1 + call++ % bench_frames, bytes); }, calls))
                times.push_back(time);
        };
        if (round % 2 == 0) {
            draw(standard_path, standard);
            draw(high_path, high);
        } else {
            draw(high_path, high);
            draw(standard_path, standard);
        }
    }
    const std::vector<parallax::EdgeCheck> checks = parallax::light_edge_flags(scene);
    struct NeverStop final : base::CancelPoll {
        bool should_stop() override { return false; }
    } never;
    // A path that stays inside, so that every one of its frames is tested.
    CameraPath inside = bench_path();
    inside.truck = {0.0, 0.0};
    inside.zoom = 1.5;
    bool passed = false;
    const double passes = median_seconds([&] { passed = parallax::path_passes(inside, scene, checks, never); },
                                         rounds * calls);
    return python::to_python(std::tuple(standard, high, passes, passed));
}

// Where a frame's CPU goes, as compose_phase_cpu measures it.
enum Phase : std::size_t { background, far_field, planes, stars_and_clearing, tone_map, band_work, phase_count };

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

struct PhaseClock {
    const parallax::Scene* scene = nullptr;
    LayerRowKernel kernel = nullptr;
    std::atomic<double> seconds[phase_count] = {};

    void add(Phase phase, double value) {
        double now = seconds[phase].load(std::memory_order_relaxed);
        while (!seconds[phase].compare_exchange_weak(now, now + value, std::memory_order_relaxed)) {
        }
    }

    Phase layer_phase(const parallax::LightImage* level) const {
        const auto within = [level](const parallax::LayerBuffer& levels) {
            return level >= levels.data() && level < levels.data() + levels.size();
        };
        if (within(*scene->field_layer)) return background;
        if (within(*scene->star_field_layer)) return far_field;
        return planes;
    }
};

PhaseClock phase_clock;
thread_local double band_start = 0.0, band_layers = 0.0;

void timed_layer_rows(parallax::LightPixel* rows, std::size_t frame_width, std::size_t first_row,
                      std::size_t row_count, const LayerRowJob& job) {
    const double start = thread_cpu_seconds();
    phase_clock.kernel(rows, frame_width, first_row, row_count, job);
    const double seconds = thread_cpu_seconds() - start;
    band_layers += seconds;
    phase_clock.add(phase_clock.layer_phase(job.level_a), seconds);
}

// The bands of draw_tone_mapped_frame, with the CPU of their stars, clearing and tone map timed.
class TimedBands final : public parallax::BandTarget {
public:
    TimedBands(std::span<std::uint8_t> bytes, std::size_t width, bool halve) : bands_(bytes, width, halve) {}

    parallax::LightPixel* band_pixels(std::size_t first_row, std::size_t rows) override {
        band_start = thread_cpu_seconds();
        band_layers = 0.0;
        return bands_.band_pixels(first_row, rows);
    }

    void band_drawn(const parallax::LightPixel* pixels, std::size_t first_row, std::size_t rows) override {
        const double drawn = thread_cpu_seconds();
        bands_.band_drawn(pixels, first_row, rows);
        const double end = thread_cpu_seconds();
        phase_clock.add(stars_and_clearing, drawn - band_start - band_layers);
        phase_clock.add(tone_map, end - drawn);
        phase_clock.add(band_work, end - band_start);
    }

private:
    parallax::ToneMappedBands bands_;
};

// compose_phase_cpu (see the top): where the CPU of the bench's frames goes (`frames` of them,
// frames 1 to 15 over and over, after an untimed frame 0), in seconds a frame: each layer kind,
// the stars (with the clearing and the stars' placement), halving and tone map, all band work,
// the process's CPU and the wall time. "high" is drawn as draw_tone_mapped_frame draws it.
PyResult<PyObject*> compose_phase_cpu(PyObject*, PyObject* args) {
    int frames;
    const char* target = nullptr;
    if (!PyArg_ParseTuple(args, "i|s", &frames, &target)) return python::fetched_py_error();
    if (frames < 1) return python::py_error(python::ErrorKind::value, "frames must be positive");
    phase_clock.kernel = target != nullptr ? VANTU_TRY(layer_kernel_named(target)) : parallax::layer_row_kernel();
    const parallax::Scene scene = bench_scene();
    phase_clock.scene = &scene;
    std::vector<std::uint8_t> bytes(1920 * 1080 * 3);
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>> result;
    for (const parallax::Quality quality : {parallax::Quality::standard, parallax::Quality::high}) {
        const bool high = quality == parallax::Quality::high;
        CameraPath path = bench_path();
        if (high) path.frame_size = {3840, 2160};
        TimedBands bands(bytes, path.frame_size[0], high);
        parallax::composite_frame_bands(path, scene, 0, high, bands, timed_layer_rows);  // untimed
        for (auto& seconds : phase_clock.seconds) seconds = 0.0;
        const double cpu = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        for (int call = 0; call < frames; ++call)
            parallax::composite_frame_bands(path, scene, 1 + static_cast<std::uint64_t>(call) % bench_frames, high,
                                            bands, timed_layer_rows);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double process = process_cpu_seconds() - cpu;
        const char* names[phase_count] = {"background", "far_field", "planes", "stars_and_clearing", "tone_map",
                                          "band_work"};
        std::vector<std::pair<std::string, double>> phases;
        for (std::size_t p = 0; p < phase_count; ++p) phases.emplace_back(names[p], phase_clock.seconds[p] / frames);
        phases.emplace_back("process_cpu", process / frames);
        phases.emplace_back("wall", wall / frames);
        result.emplace_back(high ? "high" : "standard", std::move(phases));
    }
    return python::to_python(result);
}

PyMethodDef methods[] = {
    {"layer_kernel_targets", entry<layer_kernel_targets>, METH_NOARGS, nullptr},
    {"layer_through_mapping", entry<layer_through_mapping>, METH_VARARGS, nullptr},
    {"dusty_layer_through_mapping", entry<dusty_layer_through_mapping>, METH_VARARGS, nullptr},
    {"layer_kernel_times", entry<layer_kernel_times>, METH_VARARGS, nullptr},
    {"builder_scene_frame", entry<builder_scene_frame>, METH_VARARGS, nullptr},
    {"compose_bench_times", entry<compose_bench_times>, METH_VARARGS, nullptr},
    {"compose_phase_cpu", entry<compose_phase_cpu>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_parallax_compose_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
