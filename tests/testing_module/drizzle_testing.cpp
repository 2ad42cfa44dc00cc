// The drizzle, before reintegration reaches it. Frames are dicts: "image" (float32 array in
// the frame's geometry), "similarity", optional "warp", "map" (default: the global unit map),
// "codes" (uint8 array, one code per reference sample; default all 2), "weights" (default
// 1 per channel), "bayer" (pattern text), "x_offset", "y_offset". Each batch of `batches` is one
// drizzle_frames call on one accumulator; a refused call's display text is collected.
//   drizzle(batches, width, height, channels, scale=1, drop_shrink=None, build=None)
//     -> (flux, weight, image, weight_image, [error text | None per batch]); weight and
//        weight_image are one array
//   drizzle_builds() -> [name]
// Value tuples as in stacking_arguments.hpp; refusals raise ValueError with the display text.
#include <Python.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/buffer.hpp"
#include "fits/fits_frame_keywords.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/drizzle/drizzle_frames.hpp"
#include "stacking/drizzle/drizzle_rows.hpp"
#include "stacking_arguments.hpp"

namespace vantu::testing {
namespace {

// What a DrizzleFrame borrows, owned for the call.
struct FrameParts {
    // Empty only until to_frame fills it; borrowed dereferences it without a check, so parts must
    // come from to_frame.
    std::optional<stacking::StackImage> image;
    // Keeps its default transform and warp when the dict names neither.
    stacking::RegisteredFrameMapping registration;
    stacking::NormalizationMap normalization;
    stacking::SampleOutcomeCodes outcomes;
    std::vector<float> weights;
    // Stays empty when the dict has no "bayer" key; a pattern text that cannot be parsed is an
    // error, not an empty value.
    std::optional<fits::BayerPattern> bayer;
    std::uint64_t x_offset = 0, y_offset = 0;
};

// Gives a borrowed reference, or null for a missing key. The caller must not release it, and it is
// valid only while the dict holds the value.
PyObject* entry(PyObject* dict, const char* key) { return PyDict_GetItemString(dict, key); }

// Filled by position, so the order must follow the struct. The two vectors need one entry per
// channel: 3 channels give {1, 1, 1} and {0, 0, 0}.
stacking::NormalizationMap unit_map(std::uint64_t width, std::uint64_t height, std::uint64_t channels) {
    return {1, width, height, channels, std::max(width, height), 1, 1, std::vector<float>(channels, 1.0f),
            std::vector<float>(channels, 0.0f)};
}

// Builds the codes from an array, or code 2 for every sample when the key is missing. count serves
// that default alone; a given array brings its own size.
PyResult<stacking::SampleOutcomeCodes> to_codes(PyObject* object, std::size_t count) {
    if (object == nullptr) {
        // Code 2 in every 2-bit field, none past the count.
        std::vector<std::uint64_t> words((count + 31) / 32, 0xAAAAAAAAAAAAAAAAu);
        // Clears the fields past the count in the last word. With count 35 there are 2 words and 3
        // fields in the second, so the mask is (1 << 6) - 1 = 63 and 0x2A remains. A multiple of
        // 32 must skip this, because the mask would be 0 and wipe a full word; a count of 0 also
        // skips it, having no last word.
        if (count % 32 != 0) words.back() &= (std::uint64_t{1} << (2 * (count % 32))) - 1;
        return stacking::SampleOutcomeCodes(std::move(words), count);
    }
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(object));
    if (array == nullptr || !has_element_type(array, ElementType::u8) || !is_c_contiguous(array))
        return py_error(ErrorKind::type, "codes must be a C-contiguous uint8 array");
    const std::size_t size = static_cast<std::size_t>(PyArray_SIZE(array));
    stacking::SampleOutcomeCodes codes(size);
    const std::uint8_t* values = array_data<std::uint8_t>(array);
    // Only the two low bits fit a field, so a value of 6 is marked as 2. Zeros are passed over
    // without a mark.
    for (std::size_t k = 0; k < size; ++k)
        if (values[k] != 0) codes.mark(k, static_cast<stacking::SampleOutcome>(values[k] & 3));
    return codes;
}

// Converts one dict, filling in defaults for missing keys. The first bad entry ends the conversion
// with its error, and the unique_ptr frees what was already built.
PyResult<std::unique_ptr<FrameParts>> to_frame(PyObject* dict, std::uint64_t width, std::uint64_t height,
                                               std::uint64_t channels) {
    if (!PyDict_Check(dict)) return py_error(ErrorKind::type, "a frame is a dict");
    // Kept on the heap so that its address stays put while the pointer moves into the batch
    // vectors; the frames made by borrowed refer to these members.
    auto parts = std::make_unique<FrameParts>();
    PyObject* image = entry(dict, "image");
    if (image == nullptr) return py_error(ErrorKind::value, "a frame needs an image");
    parts->image = VANTU_TRY(borrow_ndarray_image(VANTU_TRY(extract_f32_image_arg(image))));
    PyObject* similarity = entry(dict, "similarity");
    // A missing key leaves the default transform. Unlike "warp" below, an explicit None is not
    // skipped here but goes to to_similarity.
    if (similarity != nullptr) parts->registration.transform = VANTU_TRY(to_similarity(similarity));
    if (PyObject* warp = entry(dict, "warp"); warp != nullptr && warp != Py_None)
        parts->registration.warp = VANTU_TRY(to_warp(warp));
    PyObject* map = entry(dict, "map");
    // width, height and channels are those of the reference passed to drizzle, not of this frame's
    // own image, which may have another geometry. The default codes are counted from them in the
    // same way.
    parts->normalization = map != nullptr ? VANTU_TRY(to_map(map)) : unit_map(width, height, channels);
    parts->outcomes = VANTU_TRY(to_codes(entry(dict, "codes"), width * height * channels));
    PyObject* weights = entry(dict, "weights");
    parts->weights = weights != nullptr ? VANTU_TRY(to_list(to_f32)(weights)) : std::vector<float>(channels, 1.0f);
    if (PyObject* bayer = entry(dict, "bayer"); bayer != nullptr) {
        const std::string text = VANTU_TRY(to_text(bayer));
        parts->bayer = fits::parse_bayer_pattern(text);
        if (!parts->bayer) return py_error(ErrorKind::value, "unknown Bayer pattern");
    }
    // The offsets are read whether or not a pattern was given, and stay 0 when missing.
    if (PyObject* x = entry(dict, "x_offset"); x != nullptr) parts->x_offset = VANTU_TRY(to_u64(x));
    if (PyObject* y = entry(dict, "y_offset"); y != nullptr) parts->y_offset = VANTU_TRY(to_u64(y));
    return parts;
}

// The result refers to parts instead of owning copies, so parts must outlive it. The order follows
// the fields of DrizzleFrame.
stacking::DrizzleFrame borrowed(const FrameParts& parts) {
    return {parts.weights,  *parts.image,  parts.registration, parts.normalization,
            parts.outcomes, parts.bayer,   parts.x_offset,     parts.y_offset};
}

// The default texts do not set the values; drizzle supplies its own, such as 1u for scale, so the
// two have to be kept in step.
constexpr Parameter drizzle_parameters[] = {{"batches"},         {"width"},          {"height"}, {"channels"},
                                            {"scale", "1"},      {"drop_shrink", "None"}, {"build", "None"}};
constexpr ParameterSpec drizzle_spec{"drizzle", "", drizzle_parameters};

PyResult<PyObject*> drizzle(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(drizzle_spec, args, kwargs));
    const std::uint64_t width = VANTU_TRY(bound.get("width", to_u64));
    const std::uint64_t height = VANTU_TRY(bound.get("height", to_u64));
    const std::uint64_t channels = VANTU_TRY(bound.get("channels", to_u64));
    stacking::DrizzleOptions options;
    options.scale = VANTU_TRY(bound.get_or("scale", to_u32, 1u));
    options.drop_shrink = VANTU_TRY(bound.get_optional("drop_shrink", to_f32));
    // The chosen build is engine state and nothing in this function resets it: a call without
    // "build" leaves the choice of an earlier call in place.
    if (const auto build = VANTU_TRY(bound.get_optional("build", to_text)))
        if (!stacking::force_drizzle_rows_build_for_tests(build->c_str()))
            return py_error(ErrorKind::value, "no such drizzle build on this processor");

    PyObject* batches = bound.slot("batches");
    if (!PyList_Check(batches)) return py_error(ErrorKind::type, "batches is a list of lists of frames");
    // All frames of all batches are converted before any drizzling, since conversion needs the
    // interpreter lock and the drizzle runs without it. One malformed frame therefore fails the
    // whole call before the accumulator exists. This container also keeps the borrowed data alive
    // to the end of the function.
    std::deque<std::vector<std::unique_ptr<FrameParts>>> parts;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(batches); ++i) {
        PyObject* batch = PyList_GET_ITEM(batches, i);
        if (!PyList_Check(batch)) return py_error(ErrorKind::type, "batches is a list of lists of frames");
        auto& frames = parts.emplace_back();
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(batch); ++j)
            frames.push_back(VANTU_TRY(to_frame(PyList_GET_ITEM(batch, j), width, height, channels)));
    }
    // Refused sizes or options raise for the whole call, whereas a refused batch further down is
    // only recorded.
    auto accumulator = stacking::new_drizzle_accumulator(width, height, channels, options);
    if (!accumulator) return refusal(accumulator.error());
    std::vector<std::optional<std::string>> errors;
    // The lambda is called on the spot so that its scope bounds the time without the lock. The
    // lock is back when it returns, before any numpy array is created.
    auto images = [&] {
        ReleasedInterpreterLock unlocked;
        // The accumulator carries over from batch to batch, and a refusal does not end the loop.
        // If the second of three batches is refused, errors holds nothing, a text, nothing, and
        // the third batch is still added.
        for (const auto& batch : parts) {
            std::vector<stacking::DrizzleFrame> frames;
            for (const auto& frame : batch) frames.push_back(borrowed(*frame));
            const auto added = stacking::drizzle_frames(*accumulator, frames);
            errors.push_back(added ? std::nullopt : std::optional(added.error().display()));
        }
        // The weight image is the weight sums themselves; only the flux sums need a copy.
        base::Buffer<float> sums_flux = base::copied_buffer<float>(accumulator->flux.span());
        // This moves the accumulator away, so the copy of the flux sums has to be finished first.
        return std::pair(std::move(sums_flux), stacking::weighted_sums_to_image(std::move(*accumulator)));
    }();
    auto& [flux, drizzled] = images;
    if (!drizzled) return refusal(drizzled.error());
    const stacking::StackImage& image = drizzled->image;
    // The output image's own dimensions are used, because scale can make them differ from the
    // width and height passed in. They are read before the samples are moved out, and they also
    // shape the flux and weight arrays.
    const std::size_t w = image.width(), h = image.height(), c = image.channels();
    // Every new array goes straight into a PyRef, so a failure in a later conversion frees the
    // earlier ones.
    PyRef flux_array = PyRef::steal(VANTU_TRY(image_to_ndarray(w, h, c, std::move(flux))));
    PyRef image_array = PyRef::steal(VANTU_TRY(image_to_ndarray(w, h, c, std::move(drizzled->image).take_samples())));
    PyRef weight_image = PyRef::steal(VANTU_TRY(image_to_ndarray(w, h, c, std::move(drizzled->weight).take_samples())));
    PyRef error_list = PyRef::steal(VANTU_TRY(to_python(errors)));
    // PyTuple_Pack takes its own references, so the PyRefs can drop theirs on return. Passing
    // weight_image twice puts the same object in two places without copying its samples.
    PyObject* result =
        PyTuple_Pack(5, flux_array.get(), weight_image.get(), image_array.get(), weight_image.get(), error_list.get());
    if (result == nullptr) return fetched_py_error();
    return result;
}

// Lists the builds this processor can run, so a test can loop over them without meeting a refusal
// for a missing one.
PyResult<PyObject*> drizzle_builds(PyObject*) {
    std::vector<std::string> names;
    for (const auto& build : stacking::runnable_drizzle_rows_builds()) names.emplace_back(build.name);
    return to_python(names);
}

// keywords_method and no_arguments_entry adapt functions returning PyResult to C entry points; the
// flags beside them must match, as they decide which arguments Python passes.
PyMethodDef methods[] = {
    {"drizzle", keywords_method<drizzle>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"drizzle_builds", reinterpret_cast<PyCFunction>(no_arguments_entry<drizzle_builds>), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Adds the functions to the module given; a result of -1 leaves a Python exception set for the
// caller to pass on.
int register_drizzle_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
