// Registration before the live stacker reaches it: the reference star model, star matching
// and the transform fits, frame registration with an optional retained-frame store,
// normalization fitting and reference scoring. Points are (x, y) or (x, y, flux); similarity,
// warp and map tuples as in stacking_arguments.hpp. Options are a dict of StackOptions field
// names ("model", "normalization", "tile_size", "weighting", "minimum_weight",
// "maximum_weight", "cfa_integration", "interpolation" and the registration and acceptance
// fields); images may be arrays or held images (hold_image); refusals raise ValueError with
// the display text.
//   reference_model(reference, options=None) -> model;  model_summary(model) -> dict
//   register_stars(model, frame) -> dict
//   fit_similarity(source_points, reference_points) -> similarity
//   fit_polynomial_warp(order, width, height, [(rx, ry, sx, sy)]) -> warp | None
//   match_stars(similarity, source_points, reference_points, radius) -> [(source, reference)]
//   build_triangles(points, triangle_stars) -> [(shortest_ratio, middle_ratio, vertices)]
//   retained_store(parent, layout=None) -> (store, directory)   (layout (width, height, channels, tile_size))
//   register_frame(reference, model, frame, options=None, reference_noise=(), bayer=None,
//                  x_offset=0, y_offset=0, store=None) -> {"rejected": text} | dict
//   fit_normalization(reference, frame, mode, tile_size=256, star_gains=None) -> map
//   star_photometric_gains(reference, frame, points) -> [gain] | None
//   background_layout(width, height, channels, tile_size) -> [offset]
//   gather_background_samples(layout, image) -> [sample]
//   fill_tiles(entries, tiles_x, tiles_y, channels, channel, fallback, smooth=True) -> entries
//   score_reference(image) -> dict | None
//   score_reference_candidates(paths, concurrency) -> (index, [dict | None])
//   choose_reference_index([(score, background_variation) | None]) -> [index]
#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fits/fits_frame_keywords.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/normalization/background_sample_layout.hpp"
#include "stacking/normalization/normalization_fit.hpp"
#include "stacking/normalization/star_photometric_gains.hpp"
#include "stacking/reference/reference_choice.hpp"
#include "stacking/registration/frame_registration.hpp"
#include "stacking/registration/frame_star_registration.hpp"
#include "stacking/registration/polynomial_warp_fit.hpp"
#include "stacking/registration/star_matching.hpp"
#include "stacking/replay/retained_frame_store.hpp"
#include "held_images.hpp"
#include "stacking_arguments.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;

// Each capsule type has its own name, and PyCapsule_IsValid compares it, so a store passed as a
// model is refused instead of being cast to the wrong type. A capsule keeps the pointer to its
// name, not a copy, so the names must outlive every capsule; string literals do.
constexpr const char* model_capsule = "vantu_testing.reference_model";
constexpr const char* store_capsule = "vantu_testing.retained_store";

PyResult<stacking::StackImage> image_arg(PyObject* object) {
    return borrow_ndarray_image(VANTU_TRY(extract_f32_image_arg(object)));
}

// The flux is optional and becomes 1.0 when left out, so points given as bare positions all tie in
// brightness. (3, 4) gives flux 1.0 and (3, 4, 9) gives flux 9; values after the third are
// ignored. Peak and area are not set here.
PyResult<core::Star> to_point(PyObject* object) {
    const auto values = VANTU_TRY(to_list(to_f64)(object));
    if (values.size() < 2) return py_error(ErrorKind::value, "a point is (x, y) or (x, y, flux)");
    core::Star star;
    star.x = values[0];
    star.y = values[1];
    star.flux = values.size() > 2 ? values[2] : 1.0;
    return star;
}

// The order scale, rotation, x translation, y translation is what callers unpack, and match_stars
// takes a similarity argument back through to_similarity, so a change of order has to be made on
// both sides.
PyResult<PyObject*> similarity_tuple(const stacking::SimilarityTransform& s) {
    return to_python(std::tuple{s.scale, s.rotation, s.translation_x, s.translation_y});
}

// An empty warp is a normal outcome and becomes None, not an exception. The order is widened to 32
// bits so that it is converted as an ordinary integer.
PyResult<PyObject*> warp_tuple(const std::optional<stacking::PolynomialWarp>& warp) {
    if (!warp) Py_RETURN_NONE;
    return to_python(std::tuple{std::uint32_t(warp->order), warp->x_coefficients, warp->y_coefficients,
                                warp->centre_x, warp->centre_y, warp->scale});
}

// Nine values in a fixed order: the schema version, the image and tile dimensions, then the two
// per-tile lists. Callers unpack them by position, so a new field changes what every later
// position means.
PyResult<PyObject*> map_tuple(const stacking::NormalizationMap& m) {
    return to_python(std::tuple{m.schema_version, m.width, m.height, m.channels, m.tile_size, m.tiles_x, m.tiles_y,
                                m.gains, m.offsets});
}

// The match is exact and case-sensitive: "affine" is accepted, "Affine" raises the ValueError.
PyResult<stacking::RegistrationModel> to_model(std::string_view word) {
    if (word == "similarity") return stacking::RegistrationModel::Similarity;
    if (word == "affine") return stacking::RegistrationModel::Affine;
    if (word == "quadratic") return stacking::RegistrationModel::Quadratic;
    return py_error(ErrorKind::value, "model is similarity, affine or quadratic");
}

PyResult<stacking::NormalizationKind> to_normalization_kind(std::string_view word) {
    if (word == "none") return stacking::NormalizationKind::None;
    if (word == "global") return stacking::NormalizationKind::Global;
    if (word == "local") return stacking::NormalizationKind::Local;
    if (word == "local-background") return stacking::NormalizationKind::LocalBackground;
    return py_error(ErrorKind::value, "unknown normalization mode");
}

// One option of the dict into its field.
PyResult<void> set_option(stacking::StackOptions& options, std::string_view key, PyObject* value) {
    // References into the caller's options, so the assignments below write straight through to the
    // nested groups.
    auto& r = options.registration;
    auto& a = options.acceptance;
    // VANTU_TRY leaves the function when a conversion fails, so a field is assigned only after its
    // value has converted to the type that field needs. The chain compares exact names, and each
    // call sets one field.
    if (key == "detection_sigma") r.detection_sigma = VANTU_TRY(to_f32(value));
    else if (key == "maximum_stars") r.maximum_stars = VANTU_TRY(to_u64(value));
    else if (key == "triangle_stars") r.triangle_stars = VANTU_TRY(to_u64(value));
    else if (key == "descriptor_tolerance") r.descriptor_tolerance = VANTU_TRY(to_f64(value));
    else if (key == "scale_tolerance") r.scale_tolerance = VANTU_TRY(to_f64(value));
    else if (key == "match_tolerance_pixels") r.match_tolerance_pixels = VANTU_TRY(to_f64(value));
    else if (key == "maximum_drift_pixels") r.maximum_drift_pixels = VANTU_TRY(to_f64(value));
    else if (key == "maximum_drift_fraction") r.maximum_drift_fraction = VANTU_TRY(to_f64(value));
    else if (key == "minimum_matches") r.minimum_matches = VANTU_TRY(to_u64(value));
    else if (key == "maximum_candidates") r.maximum_candidates = VANTU_TRY(to_u64(value));
    else if (key == "model") r.model = VANTU_TRY(to_model(VANTU_TRY(to_text(value))));
    else if (key == "normalization") options.normalization.kind = VANTU_TRY(to_normalization_kind(VANTU_TRY(to_text(value))));
    else if (key == "tile_size") options.normalization.tile_size = VANTU_TRY(to_u64(value));
    else if (key == "maximum_registration_rms_pixels") a.maximum_registration_rms_pixels = VANTU_TRY(to_f64(value));
    else if (key == "maximum_scale_deviation") a.maximum_scale_deviation = VANTU_TRY(to_f64(value));
    else if (key == "maximum_rotation_degrees") a.maximum_rotation_degrees = VANTU_TRY(to_f64(value));
    else if (key == "minimum_overlap_fraction") a.minimum_overlap_fraction = VANTU_TRY(to_f32(value));
    else if (key == "minimum_normalization_gain") a.minimum_normalization_gain = VANTU_TRY(to_f32(value));
    else if (key == "maximum_normalization_gain") a.maximum_normalization_gain = VANTU_TRY(to_f32(value));
    else if (key == "weighting") {
        const std::string word = VANTU_TRY(to_text(value));
        // Unknown words are refused before the assignment, which lets the choice below treat
        // everything that is not "equal" as inverse-noise-variance.
        if (word != "equal" && word != "inverse-noise-variance") return py_error(ErrorKind::value, "unknown weighting");
        options.weighting.kind =
            word == "equal" ? stacking::WeightingKind::Equal : stacking::WeightingKind::InverseNoiseVariance;
    } else if (key == "minimum_weight") options.weighting.minimum_weight = VANTU_TRY(to_f32(value));
    else if (key == "maximum_weight") options.weighting.maximum_weight = VANTU_TRY(to_f32(value));
    else if (key == "cfa_integration") {
        // A two-way choice: "bayer_drizzle" selects drizzling and any other text selects
        // demosaicing. The interpolation option works the same way, with "lanczos3" against
        // bilinear.
        options.cfa_integration = VANTU_TRY(to_text(value)) == "bayer_drizzle" ? stacking::CfaIntegration::BayerDrizzle
                                                                              : stacking::CfaIntegration::Demosaic;
    } else if (key == "interpolation") {
        options.interpolation = VANTU_TRY(to_text(value)) == "lanczos3" ? stacking::Interpolation::Lanczos3
                                                                       : stacking::Interpolation::Bilinear;
    } else
        return py_error(ErrorKind::value, "unknown option " + std::string(key));
    // Reached only when some key matched, since the last branch returns the error for an unknown
    // name.
    return {};
}

// Starts from default-constructed options and overrides only the keys present, so an empty dict,
// None and an omitted argument all mean the same. The null check serves callers whose optional
// argument was never filled in.
PyResult<stacking::StackOptions> to_options(PyObject* object) {
    stacking::StackOptions options;
    if (object == nullptr || object == Py_None) return options;
    if (!PyDict_Check(object)) return py_error(ErrorKind::type, "options must be a dict");
    PyObject *key, *value;
    // PyDict_Next keeps its own cursor in this variable; it has to start at 0 and must not be
    // changed by the loop.
    Py_ssize_t position = 0;
    // Key and value are borrowed references, and the dict must not change size during the walk.
    // The first bad entry ends the call, and the partly filled options are dropped with it.
    while (PyDict_Next(object, &position, &key, &value))
        VANTU_TRY(set_option(options, VANTU_TRY(to_text(key)), value));
    return options;
}

PyResult<PyObject*> reference_model(PyObject*, PyObject* args, PyObject*) {
    // PyArg_ParseTuple leaves an optional output untouched when the argument is missing, so the
    // pointer needs its null start; to_options turns that null into the defaults.
    PyObject *image_object, *options_object = nullptr;
    if (!PyArg_ParseTuple(args, "O|O", &image_object, &options_object)) return fetched_py_error();
    const SourceImage image = VANTU_TRY(source_image(image_object));
    // Read before the interpreter lock is released, because walking the dict touches Python
    // objects.
    const stacking::StackOptions options = VANTU_TRY(to_options(options_object));
    // The lambda limits how long the lock is released: the guard is destroyed on return, so the
    // lock is held again before refusal or the capsule calls use Python. The native code inside
    // must not touch Python objects.
    auto model = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::select_reference_stars(image.image(), options.registration);
    }();
    if (!model) return refusal(model.error());
    // Ownership moves in two steps. The unique_ptr frees the model if the capsule cannot be made;
    // once the capsule exists, its destructor deletes the model and the release below gives up
    // this claim. Releasing earlier would leak on failure, and not releasing would delete twice.
    auto held = std::make_unique<stacking::ReferenceStarModel>(std::move(*model));
    PyObject* capsule = PyCapsule_New(held.get(), model_capsule, [](PyObject* object) {
        delete static_cast<stacking::ReferenceStarModel*>(PyCapsule_GetPointer(object, model_capsule));
    });
    if (capsule == nullptr) return fetched_py_error();
    held.release();
    return capsule;
}

// The pointer is borrowed from the capsule and valid only while that capsule lives. During a call
// the argument tuple keeps it alive, so callers may use the model without copying it, but must not
// store the pointer.
PyResult<const stacking::ReferenceStarModel*> model_arg(PyObject* object) {
    if (!PyCapsule_IsValid(object, model_capsule)) return py_error(ErrorKind::type, "not a reference model");
    return static_cast<const stacking::ReferenceStarModel*>(PyCapsule_GetPointer(object, model_capsule));
}

// Rows are (x, y, flux, peak, area) in the order of the star list, which the function does not
// sort.
PyResult<PyObject*> stars_list(const core::StarList& stars) {
    std::vector<std::tuple<double, double, double, float, std::uint32_t>> rows;
    for (const core::Star& s : stars) rows.emplace_back(s.x, s.y, s.flux, s.peak, s.area);
    return to_python(rows);
}

PyResult<PyObject*> model_summary(PyObject*, PyObject* args, PyObject*) {
    PyObject* object;
    if (!PyArg_ParseTuple(args, "O", &object)) return fetched_py_error();
    const stacking::ReferenceStarModel& model = *VANTU_TRY(model_arg(object));
    // PyRef owns the dict while it is filled, so an early return from any VANTU_TRY below drops
    // it. release passes the reference to the caller at the end.
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return fetched_py_error();
    VANTU_TRY(dict_set_object(dict.get(), "stars", VANTU_TRY(stars_list(model.stars))));
    // Triangles and refinement stars are reported as counts only; the stars above are listed in
    // full.
    VANTU_TRY(dict_set_u64(dict.get(), "triangles", model.triangles.size()));
    VANTU_TRY(dict_set_u64(dict.get(), "refinement_stars", model.refinement_stars.size()));
    VANTU_TRY(dict_set_f64(dict.get(), "drift_limit_pixels", model.drift_limit_pixels));
    return dict.release();
}

// Runs only the star step of registration: the model comes from reference_model, and the result
// holds the transform and match figures but no resampled image. A failed match is raised as an
// exception here, whereas register_frame reports a rejection as a dict.
PyResult<PyObject*> register_stars(PyObject*, PyObject* args, PyObject*) {
    PyObject *model_object, *frame_object;
    if (!PyArg_ParseTuple(args, "OO", &model_object, &frame_object)) return fetched_py_error();
    const stacking::ReferenceStarModel& model = *VANTU_TRY(model_arg(model_object));
    const SourceImage frame = VANTU_TRY(source_image(frame_object));
    // The model and the frame are locals or borrowed from the arguments, so they outlive this
    // stretch without the interpreter lock.
    auto registration = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::register_frame_stars(model, frame.image());
    }();
    if (!registration) return refusal(registration.error());
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return fetched_py_error();
    VANTU_TRY(dict_set_object(dict.get(), "similarity", VANTU_TRY(similarity_tuple(registration->similarity))));
    VANTU_TRY(dict_set_object(dict.get(), "warp", VANTU_TRY(warp_tuple(registration->warp))));
    VANTU_TRY(dict_set_u64(dict.get(), "matched_stars", registration->matched_stars));
    VANTU_TRY(dict_set_f64(dict.get(), "rms_pixels", registration->rms_pixels));
    VANTU_TRY(dict_set_f64(dict.get(), "drift_pixels", registration->drift_pixels));
    return dict.release();
}

// Pairs i ↔ i of two equally long point lists.
std::vector<stacking::StarPair> index_pairs(std::size_t count) {
    // A count of 3 gives (0, 0), (1, 1), (2, 2), and a count of 0 gives no pairs. The count must
    // not exceed the length of either list the pairs are used with.
    std::vector<stacking::StarPair> pairs;
    for (std::size_t i = 0; i < count; ++i) pairs.emplace_back(i, i);
    return pairs;
}

PyResult<PyObject*> fit_similarity(PyObject*, PyObject* args, PyObject*) {
    PyObject *source_object, *reference_object;
    if (!PyArg_ParseTuple(args, "OO", &source_object, &reference_object)) return fetched_py_error();
    const auto source = VANTU_TRY(to_list(to_point)(source_object));
    const auto reference = VANTU_TRY(to_list(to_point)(reference_object));
    // The pairs are made from the source length and index both lists, so a shorter reference list
    // would be read past its end without this check.
    if (source.size() != reference.size()) return py_error(ErrorKind::value, "point lists differ in length");
    const auto pairs = index_pairs(source.size());
    // Points correspond by position in the two lists; no star matching takes place. Inputs the fit
    // cannot use come back as an error and are raised.
    const auto similarity = stacking::fit_similarity(pairs, source, reference);
    if (!similarity) return refusal(similarity.error());
    return similarity_tuple(*similarity);
}

// The reference position comes first, then the source position, the reverse of the argument order
// in fit_similarity. The values fill RefinementPair by position, so the tuple has to follow the
// order of its members.
PyResult<stacking::RefinementPair> to_refinement_pair(PyObject* object) {
    const auto values = VANTU_TRY(to_list(to_f64)(object));
    if (values.size() != 4) return py_error(ErrorKind::value, "a pair is (rx, ry, sx, sy)");
    return stacking::RefinementPair{values[0], values[1], values[2], values[3]};
}

PyResult<PyObject*> fit_polynomial_warp(PyObject*, PyObject* args, PyObject*) {
    unsigned order;
    unsigned long long width, height;
    PyObject* pairs_object;
    if (!PyArg_ParseTuple(args, "IKKO", &order, &width, &height, &pairs_object)) return fetched_py_error();
    const auto pairs = VANTU_TRY(to_list(to_refinement_pair)(pairs_object));
    // The order is narrowed to 8 bits, so 258 would arrive as 2. When no warp can be fitted, the
    // empty result reaches Python as None.
    return warp_tuple(stacking::fit_polynomial_warp(std::uint8_t(order), width, height, pairs));
}

PyResult<PyObject*> match_stars(PyObject*, PyObject* args, PyObject*) {
    PyObject *similarity_object, *source_object, *reference_object;
    double radius;
    if (!PyArg_ParseTuple(args, "OOOd", &similarity_object, &source_object, &reference_object, &radius))
        return fetched_py_error();
    const auto similarity = VANTU_TRY(to_similarity(similarity_object));
    const auto source = VANTU_TRY(to_list(to_point)(source_object));
    const auto reference = VANTU_TRY(to_list(to_point)(reference_object));
    // The grid indexes the reference points and is built with the same radius that the matching
    // below uses; the two calls must agree on both the list and the radius.
    const auto grid = stacking::build_star_position_grid(reference, radius);
    // The result pairs are indices into the two lists as passed in, source first, not coordinates.
    return to_python(stacking::match_stars_under_transform(similarity, source, reference, grid, radius));
}

PyResult<PyObject*> build_triangles(PyObject*, PyObject* args, PyObject*) {
    PyObject* points_object;
    unsigned long long triangle_stars;
    if (!PyArg_ParseTuple(args, "OK", &points_object, &triangle_stars)) return fetched_py_error();
    const auto stars = VANTU_TRY(to_list(to_point)(points_object));
    // Each row nests its vertices, as in (0.5, 0.8, (0, 3, 7)), with the three numbers being the
    // vertex indices of the triangle.
    std::vector<std::tuple<double, double, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>> rows;
    for (const auto& t : stacking::build_star_triangles(stars, triangle_stars))
        rows.emplace_back(t.shortest_ratio, t.middle_ratio, std::tuple{t.vertices[0], t.vertices[1], t.vertices[2]});
    return to_python(rows);
}

// Shared by every function that takes a layout, so they accept the same four numbers in the same
// order. A tile size of 0 is refused before the layout is built, since an image cannot be divided
// into tiles of no size; the other three values are passed on unchecked.
PyResult<stacking::BackgroundSampleLayout> to_layout(PyObject* object) {
    const auto values = VANTU_TRY(to_list(to_u64)(object));
    if (values.size() != 4 || values[3] == 0)
        return py_error(ErrorKind::value, "layout is (width, height, channels, tile_size)");
    return stacking::build_background_sample_layout(values[0], values[1], values[2], values[3]);
}

PyResult<PyObject*> retained_store(PyObject*, PyObject* args, PyObject*) {
    // The layout starts as None instead of null, so the one comparison below covers both an
    // omitted argument and an explicit None.
    PyObject *directory_object, *layout_object = Py_None;
    if (!PyArg_ParseTuple(args, "O|O", &directory_object, &layout_object)) return fetched_py_error();
    std::optional<stacking::BackgroundSampleLayout> layout;
    if (layout_object != Py_None) layout = VANTU_TRY(to_layout(layout_object));
    // The optional layout is moved into the store, so the local one must not be used after this
    // call.
    auto made = stacking::make_reintegration_scratch_dir(VANTU_TRY(to_path(directory_object)), 0, std::move(layout));
    // A failure to make the directory is reported as an I/O error, not through refusal as in the
    // functions that report fitting or registration errors.
    if (!made) return py_error(ErrorKind::io, made.error().text);
    std::unique_ptr<stacking::RetainedFrameStore> store = std::move(*made);
    // Converted while the unique_ptr still owns the store, so a failed conversion frees the store
    // on the way out.
    PyObject* directory = VANTU_TRY(to_python(store->directory()));
    // From here the capsule's lifetime decides the store's: when the last Python reference goes,
    // the destructor deletes the store. A test has to keep the capsule for as long as it uses the
    // store.
    PyObject* capsule = PyCapsule_New(store.get(), store_capsule, [](PyObject* object) {
        delete static_cast<stacking::RetainedFrameStore*>(PyCapsule_GetPointer(object, store_capsule));
    });
    if (capsule == nullptr) {
        // The directory is a plain owned reference with no PyRef around it, so this path has to
        // drop it by hand; the store is still held by the unique_ptr and is freed with it.
        Py_DECREF(directory);
        return fetched_py_error();
    }
    store.release();
    // PyTuple_Pack takes its own references, so both local ones are dropped whether or not the
    // tuple was made. If it was not, dropping the capsule's last reference also deletes the store.
    PyObject* pair = PyTuple_Pack(2, capsule, directory);
    Py_DECREF(capsule);
    Py_DECREF(directory);
    if (pair == nullptr) return fetched_py_error();
    return pair;
}

// The default texts are repeated as real values where register_frame reads its slots, for example
// "0" here and 0u for x_offset. Change both together, or the declared default and the actual one
// will differ.
constexpr Parameter register_frame_parameters[] = {
    {"reference"}, {"model"}, {"frame"}, {"options", "None"}, {"reference_noise", "()"}, {"bayer", "None"},
    {"x_offset", "0"}, {"y_offset", "0"}, {"store", "None"},
};
constexpr ParameterSpec register_frame_spec{"register_frame", "", register_frame_parameters};

// Takes the frame by mutable reference because it moves the image samples and the staged files out
// of it. The caller must treat the frame as used up afterwards, even when a later entry fails.
PyResult<PyObject*> accepted_dict(stacking::RegisteredFrame& frame) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return fetched_py_error();
    // The dimensions are read before the samples are taken out of the image below, as the array
    // still needs them for its shape.
    const std::size_t width = frame.image.width(), height = frame.image.height(), channels = frame.image.channels();
    VANTU_TRY(dict_set_object(dict.get(), "image",
                              VANTU_TRY(image_to_ndarray(width, height, channels, std::move(frame.image).take_samples()))));
    VANTU_TRY(dict_set_converted(dict.get(), "noise", frame.noise));
    VANTU_TRY(dict_set_converted(dict.get(), "weights", frame.weights));
    // Two levels of absence: None when the frame was not staged, and (image path, None) when it
    // was staged without background samples.
    std::optional<std::pair<std::filesystem::path, std::optional<std::filesystem::path>>> staged;
    // Kept past the frame: the caller reads them.
    if (std::optional<stacking::StagedFrame> kept = std::move(frame.staged).keep())
        staged.emplace(kept->image_path, kept->samples_path);
    VANTU_TRY(dict_set_converted(dict.get(), "staged", staged));
    VANTU_TRY(dict_set_object(dict.get(), "map", VANTU_TRY(map_tuple(frame.mapping.normalization))));
    VANTU_TRY(dict_set_object(dict.get(), "warp", VANTU_TRY(warp_tuple(frame.mapping.warp))));
    VANTU_TRY(dict_set_object(dict.get(), "similarity", VANTU_TRY(similarity_tuple(frame.similarity))));
    VANTU_TRY(dict_set_u64(dict.get(), "matched_stars", frame.matched_stars));
    VANTU_TRY(dict_set_f64(dict.get(), "rms_pixels", frame.rms_pixels));
    VANTU_TRY(dict_set_f64(dict.get(), "drift_pixels", frame.drift_pixels));
    VANTU_TRY(dict_set_converted(dict.get(), "mean_gain", frame.mean_gain));
    VANTU_TRY(dict_set_converted(dict.get(), "mean_offset", frame.mean_offset));
    VANTU_TRY(dict_set_converted(dict.get(), "overlap_fraction", frame.overlap_fraction));
    VANTU_TRY(dict_set_converted(dict.get(), "photosite", frame.photosite));
    return dict.release();
}

PyResult<PyObject*> register_frame(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(register_frame_spec, args, kwargs));
    // This local has to live until the end of the call, since registration reads the reference
    // image through it while the interpreter lock is released.
    const SourceImage reference = VANTU_TRY(source_image(bound.slot("reference")));
    const stacking::ReferenceStarModel& model = *VANTU_TRY(bound.get("model", model_arg));
    // register_frame takes the frame over: a held one is copied.
    SourceImage frame_source = VANTU_TRY(source_image(bound.slot("frame")));
    // Dereferenced only when the source carries no copy of its own, as the choice below tests the
    // copy first.
    const stacking::StackImage* held = frame_source.held;
    // A held image may be used again by later calls, so its samples are duplicated; a source that
    // already carries its own copy is moved from without a second one.
    stacking::StackImage frame = frame_source.copy ? std::move(*frame_source.copy)
                                                   : *stacking::new_stack_image(held->width(), held->height(),
                                                                                held->channels(),
                                                                                base::copied_buffer(held->samples()));
    const stacking::StackOptions options = VANTU_TRY(to_options(bound.slot("options")));
    const std::vector<float> noise = VANTU_TRY(bound.get_or("reference_noise", to_list(to_f32), std::vector<float>{}));
    stacking::BayerLayout layout;
    // None leaves the pattern empty, which is different from an unknown name: that one is refused.
    // The offsets below are read in both cases.
    if (const auto bayer = VANTU_TRY(bound.get_optional("bayer", to_text))) {
        layout.pattern = fits::parse_bayer_pattern(*bayer);
        if (!layout.pattern) return py_error(ErrorKind::value, "unknown Bayer pattern");
    }
    layout.x_offset = VANTU_TRY(bound.get_or("x_offset", to_u64, 0u));
    layout.y_offset = VANTU_TRY(bound.get_or("y_offset", to_u64, 0u));
    stacking::RetainedFrameStore* store = nullptr;
    // A missing or None store leaves the pointer null, so registration runs without retaining the
    // frame.
    if (PyObject* object = bound.slot("store"); object != nullptr && object != Py_None) {
        if (!PyCapsule_IsValid(object, store_capsule)) return py_error(ErrorKind::type, "not a retained store");
        // Borrowed: the capsule keeps ownership, and the caller's arguments keep the capsule alive
        // until the call returns.
        store = static_cast<stacking::RetainedFrameStore*>(PyCapsule_GetPointer(object, store_capsule));
    }
    // All Python arguments have been converted to native values or pointers by now, which is what
    // allows the lock to be released. The frame is moved in, so the local one must not be read
    // afterwards.
    auto outcome = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::register_frame({reference.image(), model, options, noise}, std::move(frame), layout, store);
    }();
    // There are three outcomes. An error is raised as an exception, a rejected frame returns a
    // dict with the single key "rejected", and an accepted frame returns the full dict. Callers
    // can test for that key to tell the last two apart.
    if (!outcome) return refusal(outcome.error());
    if (auto* rejection = std::get_if<stacking::FrameRejection>(&*outcome)) {
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return fetched_py_error();
        VANTU_TRY(dict_set_str(dict.get(), "rejected", rejection->display()));
        return dict.release();
    }
    // The outcome still owns the registered frame while accepted_dict moves its parts out, and
    // frees what is left when this function returns.
    return accepted_dict(*std::get<std::unique_ptr<stacking::RegisteredFrame>>(*outcome));
}

PyResult<PyObject*> fit_normalization(PyObject*, PyObject* args, PyObject*) {
    PyObject *reference_object, *frame_object, *gains_object = Py_None;
    const char* mode;
    // Stays 256 when the argument is omitted, because the parser writes only the optional values
    // it receives. The gains start as None for the same reason.
    unsigned long long tile_size = 256;
    if (!PyArg_ParseTuple(args, "OOs|KO", &reference_object, &frame_object, &mode, &tile_size, &gains_object))
        return fetched_py_error();
    const stacking::StackImage reference = VANTU_TRY(image_arg(reference_object));
    const stacking::StackImage frame = VANTU_TRY(image_arg(frame_object));
    // The mode text points into the Python string held by the argument tuple, so it stays valid
    // here without a copy.
    const stacking::NormalizationMode normalization{VANTU_TRY(to_normalization_kind(mode)), tile_size};
    // None means that no star gains are given; an empty list is passed on as a present but empty
    // vector.
    std::optional<std::vector<float>> gains;
    if (gains_object != Py_None) gains = VANTU_TRY(to_list(to_f32)(gains_object));
    auto map = [&] {
        // The gains, images and mode are native values by now, so the fit needs nothing from
        // Python until the lock is back.
        ReleasedInterpreterLock unlocked;
        // A frame already on the reference grid is its own source.
        const stacking::ResampledFrame resampled{frame, frame, stacking::SimilarityTransform{}};
        return stacking::fit_normalization_map(reference, resampled, normalization, gains);
    }();
    if (!map) return refusal(map.error());
    return map_tuple(*map);
}

PyResult<PyObject*> star_photometric_gains(PyObject*, PyObject* args, PyObject*) {
    PyObject *reference_object, *frame_object, *points_object;
    if (!PyArg_ParseTuple(args, "OOO", &reference_object, &frame_object, &points_object)) return fetched_py_error();
    const stacking::StackImage reference = VANTU_TRY(image_arg(reference_object));
    const stacking::StackImage frame = VANTU_TRY(image_arg(frame_object));
    const auto stars = VANTU_TRY(to_list(to_point)(points_object));
    // Runs with the interpreter lock held, unlike the normalization fit above. An empty result
    // becomes None.
    return to_python(stacking::star_photometric_gains(reference, frame, stars));
}

PyResult<PyObject*> background_layout(PyObject*, PyObject* args, PyObject*) {
    // The argument tuple itself is read as the layout, so background_layout(64, 48, 3, 16) goes
    // through the same checks as the tuple (64, 48, 3, 16) elsewhere. A wrong number of arguments
    // therefore gives the layout's ValueError.
    return to_python(VANTU_TRY(to_layout(args)).offsets);
}

PyResult<PyObject*> gather_background_samples(PyObject*, PyObject* args, PyObject*) {
    PyObject *layout_object, *image_object;
    if (!PyArg_ParseTuple(args, "OO", &layout_object, &image_object)) return fetched_py_error();
    const auto layout = VANTU_TRY(to_layout(layout_object));
    // The layout is rebuilt from its four numbers on each call, so Python never has to hold a
    // native layout object.
    const auto samples = stacking::gather_tile_background_samples(layout, VANTU_TRY(image_arg(image_object)));
    if (!samples) return refusal(samples.error());
    return to_python(*samples);
}

// None stands for a tile without a value and is distinct from 0.0, which is a real entry.
PyResult<stacking::TileEntry> to_tile_entry(PyObject* object) {
    if (object == Py_None) return stacking::TileEntry();
    return stacking::TileEntry(VANTU_TRY(to_f32(object)));
}

PyResult<PyObject*> fill_tiles(PyObject*, PyObject* args, PyObject*) {
    PyObject* entries_object;
    unsigned long long tiles_x, tiles_y, channels, channel;
    float fallback;
    // The p format writes a C int, so this cannot be a bool. It starts at 1, which makes smoothing
    // the default.
    int smooth = 1;
    if (!PyArg_ParseTuple(args, "OKKKKf|p", &entries_object, &tiles_x, &tiles_y, &channels, &channel, &fallback,
                          &smooth))
        return fetched_py_error();
    std::vector<stacking::TileEntry> entries = VANTU_TRY(to_list(to_tile_entry)(entries_object));
    // The fill functions index the flat list by tile and channel, so its size has to match first:
    // 2 by 2 tiles with 3 channels need 12 entries, and channel may be 0 to 2. The second test
    // also refuses a grid of 0 channels, since no channel is below 0.
    if (entries.size() != tiles_x * tiles_y * channels || channel >= channels)
        return py_error(ErrorKind::value, "entries do not fill the grid");
    // Both variants change the entries in place for the chosen channel. The whole list is
    // returned, so a test can also compare the other channels.
    if (smooth)
        stacking::fill_missing_normalization_tiles(entries, tiles_x, tiles_y, channels, channel, fallback);
    else
        stacking::fill_invalid_normalization_tiles(entries, tiles_x, tiles_y, channels, channel, fallback);
    return to_python(entries);
}

// An image without a score becomes None, so the single and the batch scoring functions report it
// in the same way.
PyResult<PyObject*> score_dict(const std::optional<stacking::ReferenceScore>& score) {
    if (!score) Py_RETURN_NONE;
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return fetched_py_error();
    VANTU_TRY(dict_set_u64(dict.get(), "stars", score->stars));
    VANTU_TRY(dict_set_converted(dict.get(), "median_star_area", score->median_star_area));
    VANTU_TRY(dict_set_converted(dict.get(), "background", score->background));
    VANTU_TRY(dict_set_converted(dict.get(), "background_variation", score->background_variation));
    VANTU_TRY(dict_set_converted(dict.get(), "score", score->score));
    return dict.release();
}

PyResult<PyObject*> score_reference(PyObject*, PyObject* args, PyObject*) {
    PyObject* image_object;
    if (!PyArg_ParseTuple(args, "O", &image_object)) return fetched_py_error();
    const stacking::StackImage image = VANTU_TRY(image_arg(image_object));
    // Scoring yields an optional, not an error, so there is no refusal to raise here: a missing
    // score simply passes on to score_dict.
    const auto score = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::score_reference_image(image);
    }();
    return score_dict(score);
}

PyResult<PyObject*> score_reference_candidates(PyObject*, PyObject* args, PyObject*) {
    PyObject* paths_object;
    unsigned long long concurrency;
    if (!PyArg_ParseTuple(args, "OK", &paths_object, &concurrency)) return fetched_py_error();
    // All paths are converted before any scoring starts, so one bad path fails the call without
    // reading a file.
    const auto paths = VANTU_TRY(to_list(to_path)(paths_object));
    // Declared before the poll because the poll is given a reference to it, and locals are
    // destroyed in reverse order. The same slot also goes to run_with_callbacks, so both work with
    // one record of callback errors.
    python::CallbackErrorSlot slot;
    python::PythonCancelPoll interrupts(Py_None, slot);
    // Two layers of failure are unwrapped separately: VANTU_TRY takes errors from running with
    // callbacks, and the check below takes errors from the scoring itself.
    auto candidates = VANTU_TRY(python::run_with_callbacks(
        slot, [&] { return stacking::score_reference_candidates(paths, concurrency, interrupts); }));
    if (!candidates) return refusal(candidates.error());
    const PyRef scores = PyRef::steal(PyList_New(0));
    if (!scores) return fetched_py_error();
    // One item is appended for each score in order, with None for a candidate that has none, so
    // list positions still match the scoring result.
    for (const auto& score : candidates->scores) {
        // PyList_Append takes its own reference, so the one held here is dropped at the end of
        // each turn, on success and failure alike.
        const PyRef item = PyRef::steal(VANTU_TRY(score_dict(score)));
        if (PyList_Append(scores.get(), item.get()) < 0) return fetched_py_error();
    }
    const PyRef index = PyRef::steal(VANTU_TRY(to_python(candidates->reference_index)));
    // The tuple takes its own references too, and the two PyRef locals drop theirs on return, so
    // no manual release is needed.
    PyObject* pair = PyTuple_Pack(2, index.get(), scores.get());
    if (pair == nullptr) return fetched_py_error();
    return pair;
}

// None gives an empty score instead of being skipped, which keeps every later candidate at its
// original index. The pair is read as (score, background_variation), so (0.9, 0.1) sets those two
// fields and leaves the others as constructed.
PyResult<std::optional<stacking::ReferenceScore>> to_score(PyObject* object) {
    if (object == Py_None) return std::optional<stacking::ReferenceScore>();
    const auto values = VANTU_TRY(to_list(to_f32)(object));
    if (values.size() != 2) return py_error(ErrorKind::value, "a score is (score, background_variation)");
    stacking::ReferenceScore score;
    score.score = values[0];
    score.background_variation = values[1];
    return std::optional(score);
}

PyResult<PyObject*> choose_reference_index(PyObject*, PyObject* args, PyObject*) {
    PyObject* scores_object;
    if (!PyArg_ParseTuple(args, "O", &scores_object)) return fetched_py_error();
    const auto scores = VANTU_TRY(to_list(to_score)(scores_object));
    // The choice sees the list at its full length, so an index it returns counts the None entries:
    // in [None, (0.9, 0.1)] the scored candidate is index 1.
    return to_python(stacking::choose_reference_index(scores));
}

// The function objects keep pointers into this table, so it needs static storage. The null entry
// marks its end and must stay last. register_frame is the one handler here that reads keywords;
// the others parse their arguments by position.
PyMethodDef methods[] = {
    {"reference_model", keywords_method<reference_model>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"model_summary", keywords_method<model_summary>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"register_stars", keywords_method<register_stars>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"fit_similarity", keywords_method<fit_similarity>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"fit_polynomial_warp", keywords_method<fit_polynomial_warp>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"match_stars", keywords_method<match_stars>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"build_triangles", keywords_method<build_triangles>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"retained_store", keywords_method<retained_store>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"register_frame", keywords_method<register_frame>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"fit_normalization", keywords_method<fit_normalization>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"star_photometric_gains", keywords_method<star_photometric_gains>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"background_layout", keywords_method<background_layout>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"gather_background_samples", keywords_method<gather_background_samples>(), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"fill_tiles", keywords_method<fill_tiles>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"score_reference", keywords_method<score_reference>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"score_reference_candidates", keywords_method<score_reference_candidates>(), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"choose_reference_index", keywords_method<choose_reference_index>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with a Python exception set, which the module setup has to pass on.
int register_registration_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
