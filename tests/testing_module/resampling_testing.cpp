// The per-frame primitives of registration that no public entry reaches yet: resampling onto
// the reference grid, normalization maps (with a chosen kernel build), registered-frame
// mapping checks and the frame noise estimate. Engine refusals raise ValueError with the
// StackError's display text. Maps are tuples
// (schema_version, width, height, channels, tile_size, tiles_x, tiles_y, gains, offsets);
// warps (order, x_coefficients, y_coefficients, centre_x, centre_y, scale).
//   resample(image, reference_width, reference_height, region, similarity=None, warp=None,
//            mode="bilinear", bayer="RGGB", x_offset=0, y_offset=0) -> array
//   normalize(image, map, how="checked", x0=0, y0=0) -> array   (how: checked | region | global)
//   normalization_builds() -> [name];  force_normalization_build(name) -> bool
//   normalization_axis_weights(map, first_column, count) -> [(first, second, weight)]
//   check_registered_mapping(reference_width, reference_height, similarity, map, warp=None,
//                            schema_version=1) -> None
//   image_noise(image) -> [sigma] | None
//   hold_image(array) -> held image: resample and image_noise read it without copying the
//                        array again (benchmarks of the engine alone)
#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "fits/fits_frame_keywords.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/normalization/apply_normalization_map.hpp"
#include "stacking/normalization/gain_offset_kernels.hpp"
#include "stacking/normalization/local_normalization_rows.hpp"
#include "stacking/normalization/registered_frame_mapping.hpp"
#include "stacking/resampling/resample_to_reference_grid.hpp"
#include "stacking/snr/image_noise.hpp"
#include "held_images.hpp"
#include "stacking_arguments.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;

// The dimensions go into locals first because take_samples() is called on a moved image and the
// order in which call arguments are evaluated isn't fixed, so reading them inside the call could
// see an emptied image.
PyResult<PyObject*> image_result(stacking::StackImage image) {
    const std::size_t width = image.width(), height = image.height(), channels = image.channels();
    return image_to_ndarray(width, height, channels, std::move(image).take_samples());
}

// An entry with one string is a required argument; a second string gives the default as Python
// source text. resample states the working default again in get_or ('bilinear' here, "bilinear"
// there), so a changed default has to change in both places.
constexpr Parameter resample_parameters[] = {
    {"image"},           {"reference_width"}, {"reference_height"}, {"region"},
    {"similarity", "None"}, {"warp", "None"}, {"mode", "'bilinear'"}, {"bayer", "'RGGB'"},
    {"x_offset", "0"},   {"y_offset", "0"},
};
constexpr ParameterSpec resample_spec{"resample", "", resample_parameters};

// Converts the arguments with the interpreter lock held, runs the engine without it, and takes it
// again to build the array or the exception. VANTU_TRY leaves at the first failed conversion, so
// the order of these lines decides which error a call with several bad arguments raises.
PyResult<PyObject*> resample(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(resample_spec, args, kwargs));
    const SourceImage source = VANTU_TRY(source_image(bound.slot("image")));
    const std::uint64_t reference_width = VANTU_TRY(bound.get("reference_width", to_u64));
    const std::uint64_t reference_height = VANTU_TRY(bound.get("reference_height", to_u64));
    const stacking::GridRegion region = VANTU_TRY(bound.get("region", to_region));
    const auto similarity = VANTU_TRY(bound.get_optional("similarity", to_similarity));
    const auto warp = VANTU_TRY(bound.get_optional("warp", to_warp));
    const std::string mode_word = VANTU_TRY(bound.get_or("mode", to_text, "bilinear"));
    const std::string bayer = VANTU_TRY(bound.get_or("bayer", to_text, "RGGB"));
    // Only the photosite branch parses the Bayer pattern and converts x_offset and y_offset. An
    // unknown pattern therefore raises ValueError with "photosite" but goes unnoticed with
    // "bilinear" or "lanczos3".
    stacking::ResamplingMode mode = stacking::BilinearSampling{};
    if (mode_word == "lanczos3") {
        mode = stacking::Lanczos3Sampling{};
    } else if (mode_word == "photosite") {
        const auto pattern = fits::parse_bayer_pattern(bayer);
        if (!pattern) return py_error(ErrorKind::value, "unknown Bayer pattern");
        mode = stacking::PhotositeSampling{*pattern, VANTU_TRY(bound.get_or("x_offset", to_u64, 0u)),
                                           VANTU_TRY(bound.get_or("y_offset", to_u64, 0u))};
    } else if (mode_word != "bilinear") {
        return py_error(ErrorKind::value, "mode is bilinear, lanczos3 or photosite");
    }
    // Exactly one transform must be given: the two flags are equal when both are present or both
    // are absent, and either case is refused. The next statement relies on this when it
    // dereferences similarity because warp is empty.
    if (similarity.has_value() == warp.has_value()) return py_error(ErrorKind::value, "give a similarity or a warp");
    // std::cref makes the transform refer to the local `warp` without owning it, so the transform
    // must not be used once this function has returned.
    const stacking::ResampleTransform transform =
        warp ? stacking::ResampleTransform(std::cref(*warp)) : stacking::ResampleTransform(*similarity);
    // The lambda is called on the spot so that its scope limits the lock release: the interpreter
    // lock is held again before refusal() or image_result() works with Python objects. Nothing
    // inside it may use the Python API.
    auto resampled = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::resample_to_reference_grid(source.image(), reference_width, reference_height, region, transform, mode);
    }();
    if (!resampled) return refusal(resampled.error());
    return image_result(std::move(*resampled));
}

constexpr Parameter normalize_parameters[] = {{"image"}, {"map"}, {"how", "'checked'"}, {"x0", "0"}, {"y0", "0"}};
constexpr ParameterSpec normalize_spec{"normalize", "", normalize_parameters};

// The chosen engine function changes `image` in place and reports only success or refusal, so the
// same image becomes the returned array. x0 and y0 are converted for every `how` but reach the
// engine only for "region".
PyResult<PyObject*> normalize(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(normalize_spec, args, kwargs));
    stacking::StackImage image = VANTU_TRY(borrow_ndarray_image(VANTU_TRY(bound.get("image", extract_f32_image_arg))));
    const stacking::NormalizationMap map = VANTU_TRY(bound.get("map", to_map));
    const std::string how = VANTU_TRY(bound.get_or("how", to_text, "checked"));
    const std::uint64_t x0 = VANTU_TRY(bound.get_or("x0", to_u64, 0u));
    const std::uint64_t y0 = VANTU_TRY(bound.get_or("y0", to_u64, 0u));
    // Must come before the lambda, which takes any word other than "region" and "global" to mean
    // "checked" and runs where no Python error can be raised.
    if (how != "checked" && how != "region" && how != "global")
        return py_error(ErrorKind::value, "how is checked, region or global");
    auto applied = [&] {
        ReleasedInterpreterLock unlocked;
        if (how == "region") return stacking::normalize_region_to_grid(map, image, x0, y0);
        if (how == "global") return stacking::apply_global_normalization(map, image);
        return stacking::apply_normalization_map_checked(map, image);
    }();
    if (!applied) return refusal(applied.error());
    return image_result(std::move(image));
}

PyResult<PyObject*> normalization_builds(PyObject*) {
    std::vector<std::string> names;
    for (const auto& build : stacking::runnable_gain_offset_builds()) names.emplace_back(build.name);
    return to_python(names);
}

PyResult<PyObject*> force_normalization_build(PyObject*, PyObject* args, PyObject*) {
    const char* name;
    // The "s" format yields a pointer into the argument's own string, so `name` needs no freeing
    // and stays valid while the caller holds args.
    if (!PyArg_ParseTuple(args, "s", &name)) return fetched_py_error();
    return to_python(stacking::force_gain_offset_build_for_tests(name));
}

PyResult<PyObject*> normalization_axis_weights(PyObject*, PyObject* args, PyObject*) {
    PyObject* map_object;
    unsigned long long first_column, count;
    if (!PyArg_ParseTuple(args, "OKK", &map_object, &first_column, &count)) return fetched_py_error();
    const stacking::NormalizationMap map = VANTU_TRY(to_map(map_object));
    std::vector<std::tuple<std::uint64_t, std::uint64_t, float>> rows;
    // `entries` is read as a data member of the function's result, so the range-for keeps a
    // returned temporary alive until the loop ends.
    for (const auto& entry : stacking::normalization_map_axis_weights(map, first_column, count).entries)
        rows.emplace_back(entry.first, entry.second, entry.weight);
    return to_python(rows);
}

constexpr Parameter mapping_parameters[] = {{"reference_width"}, {"reference_height"}, {"similarity"}, {"map"},
                                            {"warp", "None"},    {"schema_version", "1"}};
constexpr ParameterSpec mapping_spec{"check_registered_mapping", "", mapping_parameters};

// Here similarity is required and a warp may come with it, whereas resample takes exactly one of
// the two. The whole mapping is filled in before the validator sees it.
PyResult<PyObject*> check_registered_mapping(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(mapping_spec, args, kwargs));
    stacking::RegisteredFrameMapping mapping;
    mapping.reference_width = VANTU_TRY(bound.get("reference_width", to_u64));
    mapping.reference_height = VANTU_TRY(bound.get("reference_height", to_u64));
    mapping.transform = VANTU_TRY(bound.get("similarity", to_similarity));
    mapping.normalization = VANTU_TRY(bound.get("map", to_map));
    mapping.warp = VANTU_TRY(bound.get_optional("warp", to_warp));
    // The version goes in as given, 1 when omitted, so a caller can hand the validator a mapping
    // that carries another schema version.
    mapping.schema_version = VANTU_TRY(bound.get_or("schema_version", to_u32, 1u));
    if (auto valid = stacking::validate_registered_frame_mapping(mapping); !valid) return refusal(valid.error());
    Py_RETURN_NONE;
}

PyResult<PyObject*> image_noise(PyObject*, PyObject* args, PyObject*) {
    PyObject* image_object;
    if (!PyArg_ParseTuple(args, "O", &image_object)) return fetched_py_error();
    const SourceImage image = VANTU_TRY(source_image(image_object));
    // Only the estimate runs without the interpreter lock; to_python builds its objects after the
    // lambda has ended and the lock is held again.
    const auto noise = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::estimate_image_noise(image.image());
    }();
    return to_python(noise);
}

// Function objects made from this table keep pointers to its entries, so it needs static storage.
// The row of nulls marks the end for PyModule_AddFunctions, and new rows go above it.
PyMethodDef methods[] = {
    {"resample", keywords_method<resample>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"normalize", keywords_method<normalize>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"normalization_builds", reinterpret_cast<PyCFunction>(no_arguments_entry<normalization_builds>), METH_NOARGS,
     nullptr},
    {"force_normalization_build", keywords_method<force_normalization_build>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"normalization_axis_weights", keywords_method<normalization_axis_weights>(), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"check_registered_mapping", keywords_method<check_registered_mapping>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"image_noise", keywords_method<image_noise>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"hold_image", keywords_method<hold_image>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_resampling_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
