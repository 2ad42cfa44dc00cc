// Batch integration before reintegration reaches it, on frames held in memory.
//   batch_integrate(frames, weights=None, sigma_low=3.0, sigma_high=3.0, minimum_sigma=1e-6,
//                   band_budget_bytes=1073741824, driver="bands", record_codes=False,
//                   in_pool=False)
//     frames: float32 array (n, height, width) or (n, height, width, 3); driver "bands" or
//     "chunks"; in_pool runs the call as pool work.
//     -> dict: mean, variance (float32, flat), coverage, rejected (uint32, flat), examined,
//        integrated (per-frame lists), codes (uint8 (n, samples) or None), bands (hook calls)
//   hash_frame_samples(samples: float32 array) -> int
// Refusals raise ValueError with the display text.
#include <Python.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/threads/thread_pool.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/batch/bands/integrate_in_bands.hpp"
#include "stacking/batch/batch_chunks.hpp"
#include "stacking/batch/frame_sample_hash.hpp"
#include "stacking_arguments.hpp"

namespace vantu::testing {
namespace {

using stacking::BatchShape;
using stacking::StackError;

// Every frame in one block, frame after frame, borrowed from the caller's array (the call's
// arguments keep it alive).
struct HeldFrames final : stacking::BandSource, stacking::BatchFrameReader {
    const float* samples = nullptr;
    // Floats in the whole block, over all frames; batch_integrate divides this by the samples of
    // one frame to get the frame count.
    std::size_t sample_count = 0;
    // The geometry of a single frame. The number of frames is not part of it.
    BatchShape shape;

    // The distance in floats from the start of one frame to the start of the next.
    std::size_t frame_length() const { return shape.samples(); }

    // Copies as many floats as out holds, so the caller sets the number of rows by the span's
    // length. The start is the frame's offset plus the row's: with width 4, height 2 and 3
    // channels, row 1 of frame 1 starts at 24 + 12 = 36. Nothing is checked against sample_count,
    // so the rows asked for must lie within the block.
    std::expected<void, StackError> read_rows(std::size_t frame, std::size_t first_row,
                                              std::span<float> out) override {
        const float* start = samples + frame * frame_length() + first_row * shape.width * shape.channels;
        std::copy_n(start, out.size(), out.data());
        return {};
    }
    // The reader's first argument and the shape passed in are ignored: the held shape is the one
    // that decides the offset and length. The result is a copy, so the borrowed array stays as it
    // was whatever the driver does with the frame.
    std::expected<base::Buffer<float>, StackError> read_frame(std::size_t, std::size_t frame,
                                                              const BatchShape&) override {
        const float* start = samples + frame * frame_length();
        return base::copied_buffer(std::span<const float>(start, frame_length()));
    }
};

// Keeps the code planes of the chunk driver. A plane's position in the vector is its frame number,
// which is what integration_to_python relies on when it writes the rows.
struct CollectedCodes final : stacking::FrameCodeSink {
    std::vector<stacking::SampleOutcomeCodes> planes;
    std::expected<void, StackError> take_codes(std::size_t frame, stacking::SampleOutcomeCodes codes) override {
        // The first call must be for frame 0, the next for frame 1, and so on. A skipped or
        // repeated frame is a broken driver and not a refusal of the input, so it throws instead
        // of returning a StackError.
        if (frame != planes.size()) throw std::logic_error("codes arrive in frame order");
        planes.push_back(std::move(codes));
        return {};
    }
};

// Converter for the "frames" argument. It copies no samples: the result points into the array, so
// it may be used only while the call's arguments live. Contiguity is required because the readers
// find frames and rows by plain offsets.
PyResult<HeldFrames> to_frames(PyObject* object) {
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(object));
    if (array == nullptr || !has_element_type(array, ElementType::f32) || !is_c_contiguous(array))
        return py_error(ErrorKind::type, "frames must be a C-contiguous float32 array");
    const auto shape = array_shape(array);
    // A fourth axis must have length 3; mono frames come without a channel axis, so (n, height,
    // width, 1) is refused.
    if (shape.size() != 3 && !(shape.size() == 4 && shape[3] == 3))
        return py_error(ErrorKind::value, "frames are (n, height, width) or (n, height, width, 3)");
    HeldFrames frames;
    // The array's axes run height then width, while the shape takes width first. An array of (5,
    // 10, 20, 3) gives width 20, height 10, 3 channels and a sample_count of 3000.
    frames.shape = {static_cast<std::size_t>(shape[2]), static_cast<std::size_t>(shape[1]),
                    shape.size() == 4 ? 3u : 1u};
    frames.samples = array_data<float>(array);
    frames.sample_count = static_cast<std::size_t>(PyArray_SIZE(array));
    return frames;
}

// Builds the result dict and needs the interpreter lock. The sample buffers are moved out of the
// result into the arrays, so the result must not be read for them afterwards.
PyResult<PyObject*> integration_to_python(stacking::BatchIntegration& result, std::size_t frame_count,
                                          const std::vector<std::pair<std::size_t, std::size_t>>& bands) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return fetched_py_error();
    // Taken before coverage is moved away below; the flat shapes and the unpacking of the codes
    // depend on it.
    const std::size_t n = result.coverage.size();
    const std::size_t flat[] = {n};
    VANTU_TRY(dict_set_object(dict.get(), "mean", VANTU_TRY(array_over_buffer(std::move(result.mean).take_samples(), flat))));
    VANTU_TRY(dict_set_object(dict.get(), "variance",
                              VANTU_TRY(array_over_buffer(std::move(result.variance).take_samples(), flat))));
    VANTU_TRY(dict_set_object(dict.get(), "coverage", VANTU_TRY(array_over_buffer(std::move(result.coverage), flat))));
    VANTU_TRY(dict_set_object(dict.get(), "rejected", VANTU_TRY(array_over_buffer(std::move(result.rejected), flat))));
    std::vector<std::uint64_t> examined, integrated;
    for (const auto& counts : result.frame_counts) {
        examined.push_back(counts.examined);
        integrated.push_back(counts.integrated);
    }
    VANTU_TRY(dict_set_converted(dict.get(), "examined", examined));
    VANTU_TRY(dict_set_converted(dict.get(), "integrated", integrated));
    VANTU_TRY(dict_set_converted(dict.get(), "bands", bands));
    // No planes means codes were not recorded, which Python sees as None and not as an empty
    // array.
    if (result.codes.empty()) {
        VANTU_TRY(dict_set_object(dict.get(), "codes", PyRef::borrow(Py_None).release()));
    } else {
        std::vector<std::uint8_t> codes;
        codes.reserve(frame_count * n);
        // Each word packs 32 two-bit codes, lowest bits first, and each becomes one byte of 0 to
        // 3. Sample 33 is in word 33 / 32 = 1, shifted right by 2 * (33 % 32) = 2. Appending plane
        // after plane gives the (frame_count, n) layout used below.
        for (const auto& plane : result.codes)
            for (std::size_t s = 0; s < n; ++s)
                codes.push_back(static_cast<std::uint8_t>((plane.words()[s / 32] >> (2 * (s % 32))) & 3u));
        const std::size_t shape[] = {frame_count, n};
        VANTU_TRY(dict_set_object(dict.get(), "codes", VANTU_TRY(array_over_buffer(std::move(codes), shape))));
    }
    return dict.release();
}

// The defaults here are text. The values used for omitted arguments are the fallbacks given to
// get_or in batch_integrate, so a default must be changed in both places.
constexpr Parameter batch_parameters[] = {
    {"frames"},
    {"weights", "None"},
    {"sigma_low", "3.0"},
    {"sigma_high", "3.0"},
    {"minimum_sigma", "1e-06"},
    {"band_budget_bytes", "1073741824"},
    {"driver", "'bands'"},
    {"record_codes", "False"},
    {"in_pool", "False"},
};
constexpr ParameterSpec batch_spec{"batch_integrate", "", batch_parameters};

// Converts all arguments first, runs the chosen driver without the interpreter lock, then takes
// the lock back to raise the refusal or build the dict.
PyResult<PyObject*> batch_integrate(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(batch_spec, args, kwargs));
    HeldFrames frames = VANTU_TRY(bound.get("frames", to_frames));
    stacking::BatchStackOptions options;
    options.frame_weights = VANTU_TRY(bound.get_optional("weights", to_list(to_list(to_f32))));
    options.sigma_low = VANTU_TRY(bound.get_or("sigma_low", to_f32, 3.0f));
    options.sigma_high = VANTU_TRY(bound.get_or("sigma_high", to_f32, 3.0f));
    options.minimum_sigma = VANTU_TRY(bound.get_or("minimum_sigma", to_f32, 1e-6f));
    options.band_budget_bytes = VANTU_TRY(bound.get_or("band_budget_bytes", to_u64, std::uint64_t{1073741824}));
    const std::string driver = VANTU_TRY(bound.get_or("driver", to_text, std::string("bands")));
    const bool record_codes = VANTU_TRY(bound.get_or("record_codes", to_bool, false));
    const bool as_pool_work = VANTU_TRY(bound.get_or("in_pool", to_bool, false));
    if (driver != "bands" && driver != "chunks") return py_error(ErrorKind::value, "driver is 'bands' or 'chunks'");
    // An array with a zero height or width has frames of no samples; the test avoids dividing by
    // zero and reports 0 frames.
    const std::size_t frame_count = frames.shape.samples() == 0 ? 0 : frames.sample_count / frames.shape.samples();

    // Filled by the hook of the "bands" driver only, so "chunks" returns an empty list.
    std::vector<std::pair<std::size_t, std::size_t>> bands;
    // Declared outside the unlocked block because run fills it there and it is read after the lock
    // is back. Every path through run assigns it, which the dereference below needs.
    std::optional<std::expected<stacking::BatchIntegration, StackError>> result;
    {
        // From here to the end of the block no Python object may be touched. The frames are read
        // through a raw pointer, which needs no lock.
        ReleasedInterpreterLock unlocked;
        auto run = [&] {
            if (driver == "bands") {
                result = stacking::integrate_in_bands(frames.shape, frame_count, options, frames, record_codes,
                                                      [&](std::size_t band, std::size_t count) {
                                                          bands.emplace_back(band, count);
                                                      });
                return;
            }
            // The chunk driver's callers validate and pick the weight table first.
            if (auto valid = stacking::validate_batch_stack_options(frame_count, options); !valid) {
                result = std::unexpected(valid.error());
                return;
            }
            auto weights = stacking::batch_frame_weights(options.frame_weights, frame_count, frames.shape.channels);
            if (!weights) {
                result = std::unexpected(weights.error());
                return;
            }
            CollectedCodes codes;
            // The chunk driver is handed frame 0 already read, along with the reader for fetching
            // frames itself.
            auto first = frames.read_frame(0, 0, frames.shape);
            result = stacking::integrate_batch_chunks(options, *weights, frames.shape, std::move(*first), frames,
                                                      record_codes ? &codes : nullptr);
            // Puts the collected planes where integration_to_python looks for them. Without
            // record_codes the sink was never passed on, so this stores an empty vector and Python
            // gets None.
            if (*result) (*result)->codes = std::move(codes.planes);
        };
        if (as_pool_work) platform::run_in_pool(run);
        else run();
    }
    if (!*result) return refusal(result->error());
    return integration_to_python(**result, frame_count, bands);
}

constexpr Parameter hash_parameters[] = {{"samples"}};
constexpr ParameterSpec hash_spec{"hash_frame_samples", "", hash_parameters};

// Hashes the array as one flat run of floats: only the element count is passed on, so arrays of
// different shape with the same samples in the same order are hashed alike.
PyResult<PyObject*> hash_frame_samples(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(hash_spec, args, kwargs));
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(bound.slot("samples")));
    if (array == nullptr || !has_element_type(array, ElementType::f32) || !is_c_contiguous(array))
        return py_error(ErrorKind::type, "samples must be a C-contiguous float32 array");
    return to_python(stacking::hash_frame_samples(
        std::span(array_data<float>(array), static_cast<std::size_t>(PyArray_SIZE(array)))));
}

// The row of nulls ends the table; PyModule_AddFunctions reads up to it.
PyMethodDef methods[] = {
    {"batch_integrate", keywords_method<batch_integrate>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"hash_frame_samples", keywords_method<hash_frame_samples>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with a Python exception set.
int register_batch_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
