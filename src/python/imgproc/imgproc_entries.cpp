// The eleven image operations. Every entry binds and converts its arguments, runs its own
// option checks, checks its image arrays (two dimensions, C-contiguous), runs the engine with
// the interpreter lock released and hands the engine's buffer to NumPy without a copy.
#include "python/imgproc/imgproc_entries.hpp"

#include <array>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/buffer.hpp"
#include "base/result.hpp"
#include "imgproc/canny.hpp"
#include "imgproc/domain_transform_filter.hpp"
#include "imgproc/find_contours.hpp"
#include "imgproc/gaussian_blur.hpp"
#include "imgproc/gaussian_kernel.hpp"
#include "imgproc/median_blur.hpp"
#include "imgproc/morphology.hpp"
#include "imgproc/otsu_threshold.hpp"
#include "imgproc/structure_removal.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/binding/to_python.hpp"

namespace vantu::python {
namespace {

// An array argument of a fixed element type, held for the call.
struct HeldArray {
    // Owning this reference keeps the NumPy memory alive. The image views hold bare pointers into
    // it, so a HeldArray must outlive the views made from it.
    PyRef object;
    // The cast checks nothing. It relies on array_argument having confirmed that the object is an
    // ndarray.
    PyArrayObject* array() const { return reinterpret_cast<PyArrayObject*>(object.get()); }
};

template <ElementType type>
constexpr const char* array_type_name() {
    if constexpr (type == ElementType::u8) return "numpy.ndarray[uint8]";
    if constexpr (type == ElementType::i32) return "numpy.ndarray[int32]";
    if constexpr (type == ElementType::f32) return "numpy.ndarray[float32]";
    if constexpr (type == ElementType::f64) return "numpy.ndarray[float64]";
}

// The converter: an ndarray (or subclass instance) of exactly this element type, never cast
// (only byte-swapped into native order).
template <ElementType type>
PyResult<HeldArray> array_argument(PyObject* object) {
    // For foreign byte order this can be a different array from the argument, so the result must
    // hold this one. The refusal below still describes the object the caller passed.
    PyRef held = VANTU_TRY(in_native_byte_order(object));
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(held.get()));
    // A null array means the argument is no ndarray at all. That case and a wrong element type get
    // the same refusal, which names the wanted type.
    if (array == nullptr || !has_element_type(array, type))
        return std::unexpected(type_refusal(object, array_type_name<type>()));
    return HeldArray{std::move(held)};
}

// A view without ownership over samples stored row by row: the pixel at column x and row y is
// samples[y * width + x].
template <class Sample>
struct ImageView {
    std::span<const Sample> samples;
    std::size_t width;
    std::size_t height;
};

// Sample has to match the element type that array_argument checked, since nothing here compares
// the two.
template <class Sample>
PyResult<ImageView<Sample>> view_image_array_2d(const HeldArray& held) {
    const std::span<const npy_intp> shape = array_shape(held.array());
    if (shape.size() != 2) return py_error(ErrorKind::value, "image arrays must have shape (height, width)");
    // The engine is given a flat span without strides. A slice such as a[:, ::2] leaves gaps
    // between its samples, and reading it as one run would pick up the skipped columns.
    if (!is_c_contiguous(held.array())) return py_error(ErrorKind::value, "image arrays must be C-contiguous");
    // NumPy puts the row count first: shape (480, 640) gives height 480, width 640 and 307200
    // samples.
    const auto height = static_cast<std::size_t>(shape[0]), width = static_cast<std::size_t>(shape[1]);
    return ImageView<Sample>{{array_data<Sample>(held.array()), width * height}, width, height};
}

// Takes just the shape from the input view, so samples must hold width * height values. The
// element type may differ from that of the input.
template <class Sample>
PyResult<PyObject*> image_result(std::vector<Sample> samples, const ImageView<auto>& view) {
    const std::array<std::size_t, 2> shape = {view.height, view.width};
    return array_over_buffer(std::move(samples), shape);
}

std::unexpected<PendingPythonError> value_error(const imgproc::ImgprocError& error) {
    return py_error(ErrorKind::value, error.message);
}

// Lets VANTU_TRY be used on engine calls by turning their error into a ValueError. The void case
// needs its own branch because such a result has no value to move out.
template <class T>
PyResult<T> engine_result(std::expected<T, imgproc::ImgprocError> result) {
    if (!result) return value_error(result.error());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
    else return {};
}

// The image `fill(std::span<Sample>)` writes, run without the interpreter lock into a result
// buffer that nothing zeroes first and that may reuse the pages of the last result freed.
template <class Sample, class Fill>
PyResult<PyObject*> filled_image_result(const ImageView<auto>& view, Fill fill) {
    // A failed allocation is signalled by an empty result, with no Python exception to pass on, so
    // it is raised as bad_alloc.
    auto buffer = base::Buffer<Sample>::allocate(view.samples.size());
    if (!buffer) throw std::bad_alloc();
    // Declared outside the block so that the outcome survives it. The block's end takes the
    // interpreter lock back, which has to happen before an error is turned into a Python
    // exception.
    std::expected<void, imgproc::ImgprocError> filled;
    {
        ReleasedInterpreterLock released;
        // fill has to write every sample on success, because the buffer may still hold old
        // contents. It runs without the lock and so must not touch Python objects.
        filled = fill(buffer->span());
    }
    // On an engine error the buffer is freed by this return, and no array with unfinished contents
    // reaches Python.
    VANTU_TRY(engine_result(std::move(filled)));
    const std::array<std::size_t, 2> shape = {view.height, view.width};
    return array_over_buffer(std::move(*buffer), shape);
}

// gaussian_blur ------------------------------------------------------------------------------

constexpr Parameter gaussian_parameters[] = {{"image"}, {"sigma"}, keyword("ksize", "0"),
                                             keyword("border", "\"reflect101\"")};
// The default texts of the parameters pair with the get_or fallbacks in the entry, here and in the
// tables further down.
constexpr ParameterSpec gaussian_spec{"gaussian_blur", "", gaussian_parameters};

// Options are parsed before the image is looked at, so a wrong border name is reported even when
// the image is wrong too. The element type of the image then decides between the uint8 and the
// float32 path.
PyResult<PyObject*> gaussian_blur(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(gaussian_spec, args, kwargs));
    const double sigma = VANTU_TRY(bound.get("sigma", to_f64_in(any_finite)));
    const std::uint64_t ksize = VANTU_TRY(bound.get_or("ksize", to_u64, std::uint64_t{0}));
    const std::string border = VANTU_TRY(bound.get_or("border", to_text, "reflect101"));
    const imgproc::GaussianOptions options = VANTU_TRY(engine_result(imgproc::parse_gaussian_options(border, ksize)));

    PyObject* image = bound.slot("image");
    // A refusal here is not final: its error is dropped and float32 is tried next. If that fails
    // as well, one message for this function replaces both refusals.
    if (auto u8 = array_argument<ElementType::u8>(image)) {
        const auto view = VANTU_TRY(view_image_array_2d<std::uint8_t>(*u8));
        // The kernel is checked against the image size before the output is allocated and the lock
        // released.
        VANTU_TRY(engine_result(imgproc::check_kernel_radius_u8(sigma, options.ksize, view.width, view.height)));
        return filled_image_result<std::uint8_t>(view, [&](std::span<std::uint8_t> output) {
            return imgproc::gaussian_blur_u8_into(view.samples, view.width, view.height, options.ksize, sigma,
                                                  options.border, output);
        });
    }
    auto f32 = array_argument<ElementType::f32>(image);
    if (!f32) return value_error(imgproc::imgproc_error(imgproc::messages::gaussian_image));
    const auto view = VANTU_TRY(view_image_array_2d<float>(*f32));
    VANTU_TRY(engine_result(imgproc::check_kernel_radius_f32(sigma, options.ksize, view.width, view.height)));
    // The float32 path settles an automatic size here, while the uint8 path above passes 0 on. By
    // the rule in the doc text, sigma 1.4 gives round(12.2) | 1 = 13 for float32, and round(9.4) |
    // 1 = 9 for uint8.
    const std::uint64_t size = options.ksize == 0 ? imgproc::automatic_kernel_size_f32(sigma) : options.ksize;
    return filled_image_result<float>(view, [&](std::span<float> output) {
        return imgproc::gaussian_blur_f32_into(view.samples, view.width, view.height, size, sigma, options.border,
                                               output);
    });
}

// Entries of one uint8 image ----------------------------------------------------------------

constexpr Parameter image_parameter[] = {{"image"}};
// The four specs share one parameter table and differ in the function name, which is what lets
// bind_u8_image serve all four entries.
constexpr ParameterSpec median_spec{"median_blur3", "", image_parameter};
constexpr ParameterSpec otsu_threshold_spec{"otsu_threshold", "", image_parameter};
constexpr ParameterSpec otsu_binary_spec{"otsu_binary", "", image_parameter};
constexpr ParameterSpec find_contours_spec{"find_contours", "", image_parameter};

// Returns the array together with its view, since the view is worthless once the array is
// released. Callers keep both in one structured binding, even where they never use the name image.
PyResult<std::pair<HeldArray, ImageView<std::uint8_t>>> bind_u8_image(const ParameterSpec& spec, PyObject* args,
                                                                      PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(spec, args, kwargs));
    HeldArray image = VANTU_TRY(bound.get("image", array_argument<ElementType::u8>));
    const auto view = VANTU_TRY(view_image_array_2d<std::uint8_t>(image));
    // Moving the holder moves the reference and not the samples, so the view made above still
    // points to the right memory.
    return std::pair{std::move(image), view};
}

PyResult<PyObject*> median_blur3(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto [image, view] = VANTU_TRY(bind_u8_image(median_spec, args, kwargs));
    // The vector is declared outside the block and filled inside it, so the engine works without
    // the lock while the array is created after the lock is back.
    std::vector<std::uint8_t> filtered;
    {
        ReleasedInterpreterLock released;
        filtered = imgproc::median_blur3(view.samples, view.width, view.height);
    }
    return image_result(std::move(filtered), view);
}

PyResult<PyObject*> otsu_threshold(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto [image, view] = VANTU_TRY(bind_u8_image(otsu_threshold_spec, args, kwargs));
    std::uint8_t threshold;
    {
        ReleasedInterpreterLock released;
        threshold = imgproc::compute_otsu_threshold(view.samples);
    }
    // Returned as a plain Python number; no array is created.
    return to_python(threshold);
}

PyResult<PyObject*> otsu_binary(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto [image, view] = VANTU_TRY(bind_u8_image(otsu_binary_spec, args, kwargs));
    std::vector<std::uint8_t> binary;
    {
        ReleasedInterpreterLock released;
        // Both passes, finding the threshold and applying it, run under one release of the lock. A
        // sample equal to the threshold becomes 0: with a threshold of 100, 100 gives 0 and 101
        // gives 255.
        binary = imgproc::binarize_above(view.samples, imgproc::compute_otsu_threshold(view.samples));
    }
    return image_result(std::move(binary), view);
}

PyResult<PyObject*> find_contours(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto [image, view] = VANTU_TRY(bind_u8_image(find_contours_spec, args, kwargs));
    std::vector<imgproc::ContourPoints> contours;
    {
        ReleasedInterpreterLock released;
        contours = imgproc::find_external_contours(view.samples, view.width, view.height);
    }
    // The list is created after the block because making Python objects needs the lock. An image
    // without regions gives an empty list, not None.
    PyRef list = PyRef::steal(checked_new(PyList_New(0)));
    for (imgproc::ContourPoints& points : contours) {
        // The points lie flat as x, y, x, y, so 8 numbers make shape (4, 2). The shape is taken
        // first because the next line moves the vector away, and its size with it.
        const std::array<std::size_t, 2> shape = {points.size() / 2, 2};
        PyRef array = PyRef::steal(VANTU_TRY(array_over_buffer(std::move(points), shape)));
        // PyList_Append takes its own reference, so the local owner may drop its one at the end of
        // each round. On failure the list and the arrays already in it are released.
        if (PyList_Append(list.get(), array.get()) < 0) return fetched_py_error();
    }
    return list.release();
}

// canny ----------------------------------------------------------------------------------------

constexpr Parameter canny_parameters[] = {{"image"}, {"low"}, {"high"}};
constexpr ParameterSpec canny_spec{"canny", "", canny_parameters};

// All three arguments are converted before the image's shape is checked, so a threshold of the
// wrong type is reported ahead of a wrong number of dimensions. The thresholds go to the engine in
// the order given.
PyResult<PyObject*> canny(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(canny_spec, args, kwargs));
    const HeldArray image = VANTU_TRY(bound.get("image", array_argument<ElementType::u8>));
    const std::int32_t low = VANTU_TRY(bound.get("low", to_i32));
    const std::int32_t high = VANTU_TRY(bound.get("high", to_i32));
    const auto view = VANTU_TRY(view_image_array_2d<std::uint8_t>(image));
    std::vector<std::uint8_t> edges;
    {
        ReleasedInterpreterLock released;
        edges = imgproc::canny_edges(view.samples, view.width, view.height, low, high);
    }
    return image_result(std::move(edges), view);
}

// erode, dilate --------------------------------------------------------------------------------

constexpr Parameter morphology_parameters[] = {{"image"}, keyword("shape", "\"ellipse\""), keyword("ksize", "3"),
                                               keyword("border", "\"ignore\"")};
// Two specs over one table, so that each function binds under its own name.
constexpr ParameterSpec erode_spec{"erode", "", morphology_parameters};
constexpr ParameterSpec dilate_spec{"dilate", "", morphology_parameters};

// The common body of erode and dilate, which differ in the spec and the operation alone; a new
// option added here reaches both.
PyResult<PyObject*> run_morphology(const ParameterSpec& spec, imgproc::MorphologyOp op, PyObject* args,
                                   PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(spec, args, kwargs));
    const HeldArray image = VANTU_TRY(bound.get("image", array_argument<ElementType::u8>));
    const std::string shape = VANTU_TRY(bound.get_or("shape", to_text, "ellipse"));
    const std::uint64_t ksize = VANTU_TRY(bound.get_or("ksize", to_u64, std::uint64_t{3}));
    const std::string border = VANTU_TRY(bound.get_or("border", to_text, "ignore"));
    // The shape word, border word and size are checked together, and a refusal ends the call
    // before any output is allocated.
    const auto options = VANTU_TRY(engine_result(imgproc::parse_morphology_options(shape, border, ksize)));
    const auto view = VANTU_TRY(view_image_array_2d<std::uint8_t>(image));
    // The lambda captures locals by reference. That holds because filled_image_result calls it
    // before returning and does not keep it.
    return filled_image_result<std::uint8_t>(view, [&](std::span<std::uint8_t> output) {
        return imgproc::morphology_filter_into(view.samples, view.width, view.height, options, op, output);
    });
}

PyResult<PyObject*> erode(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_morphology(erode_spec, imgproc::MorphologyOp::erode, args, kwargs);
}

PyResult<PyObject*> dilate(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_morphology(dilate_spec, imgproc::MorphologyOp::dilate, args, kwargs);
}

// contour_area ---------------------------------------------------------------------------------

constexpr Parameter contour_parameters[] = {{"contour"}};
constexpr ParameterSpec contour_area_spec{"contour_area", "", contour_parameters};

PyResult<PyObject*> contour_area(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(contour_area_spec, args, kwargs));
    const HeldArray contour = VANTU_TRY(bound.get("contour", array_argument<ElementType::i32>));
    const std::span<const npy_intp> shape = array_shape(contour.array());
    // The number of dimensions is tested first, so shape[1] is not read for a one-dimensional
    // array. An array of shape (0, 2) passes.
    if (shape.size() != 2 || shape[1] != 2) return value_error(imgproc::imgproc_error(imgproc::messages::contour_shape));
    if (!is_c_contiguous(contour.array()))
        return value_error(imgproc::imgproc_error(imgproc::messages::contour_contiguous));
    // Counts integers and not points: a contour of 5 points gives a span of 10 values.
    const auto count = static_cast<std::size_t>(shape[0]) * 2;
    // The lock stays held during this computation, and the result is a number, so no output buffer
    // is involved.
    return to_python(imgproc::polygon_area({array_data<std::int32_t>(contour.array()), count}));
}

// dt_filter ------------------------------------------------------------------------------------

constexpr Parameter dt_parameters[] = {{"guide"}, {"src"}, {"sigma_spatial"}, {"sigma_color"},
                                       keyword("num_iters", "3")};
constexpr ParameterSpec dt_spec{"dt_filter", "", dt_parameters};

// guide steers the smoothing and src is what gets smoothed. Both must be float32, and each is held
// in its own local because the engine reads the two arrays at the same time.
PyResult<PyObject*> dt_filter(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(dt_spec, args, kwargs));
    const HeldArray guide = VANTU_TRY(bound.get("guide", array_argument<ElementType::f32>));
    const HeldArray src = VANTU_TRY(bound.get("src", array_argument<ElementType::f32>));
    const double sigma_spatial = VANTU_TRY(bound.get("sigma_spatial", to_f64_in(any_finite)));
    const double sigma_color = VANTU_TRY(bound.get("sigma_color", to_f64_in(any_finite)));
    const std::uint64_t iterations = VANTU_TRY(bound.get_or("num_iters", to_u64, std::uint64_t{3}));
    // The numeric options are checked ahead of the shapes, so a bad sigma is reported first when
    // both are wrong.
    VANTU_TRY(engine_result(imgproc::check_domain_transform_arguments(sigma_spatial, sigma_color, iterations)));
    const auto guide_view = VANTU_TRY(view_image_array_2d<float>(guide));
    const auto src_view = VANTU_TRY(view_image_array_2d<float>(src));
    // Width and height are compared separately, since equal sample counts are not enough: 640 x
    // 480 and 480 x 640 match in count, but their pixels would not line up.
    if (guide_view.width != src_view.width || guide_view.height != src_view.height)
        return value_error(imgproc::imgproc_error(imgproc::messages::dt_shape));
    std::vector<float> filtered;
    {
        ReleasedInterpreterLock released;
        filtered = imgproc::domain_transform_filter(guide_view.samples, src_view.samples, src_view.width,
                                                    src_view.height, sigma_spatial, sigma_color, iterations);
    }
    return image_result(std::move(filtered), src_view);
}

// remove_structures ----------------------------------------------------------------------------

constexpr Parameter structures_parameters[] = {{"image"}, keyword("layers", "4"), keyword("method", "\"filtered\"")};
constexpr ParameterSpec structures_spec{"remove_structures", "", structures_parameters};

// The same steps as the other entries, for float64 samples; a float32 image is refused, not
// converted.
PyResult<PyObject*> remove_structures(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(structures_spec, args, kwargs));
    const HeldArray image = VANTU_TRY(bound.get("image", array_argument<ElementType::f64>));
    const std::uint64_t layers = VANTU_TRY(bound.get_or("layers", to_u64, std::uint64_t{4}));
    const std::string method_word = VANTU_TRY(bound.get_or("method", to_text, "filtered"));
    // The method word is checked together with the layer count and becomes the value the engine
    // takes. layers itself is still passed on separately below.
    const auto method = VANTU_TRY(engine_result(imgproc::parse_structure_removal(method_word, layers)));
    const auto view = VANTU_TRY(view_image_array_2d<double>(image));
    std::vector<double> residual;
    {
        ReleasedInterpreterLock released;
        residual = imgproc::remove_structures(view.samples, view.width, view.height, layers, method);
    }
    return image_result(std::move(residual), view);
}

// Registration ---------------------------------------------------------------------------------

FunctionDefinition functions[] = {
    {&gaussian_spec, {},
     "Gaussian blur with exactly specified kernels and arithmetic. A uint8 image takes the fixed-point path "
     "(coefficients in 1/256 steps), a float32 image the floating-point path. ksize=0 derives the kernel size "
     "from sigma: round(6*sigma + 1) | 1 for uint8, round(8*sigma + 1) | 1 for float32. border is replicate, "
     "reflect or reflect101. Returns an array of the input dtype.",
     keywords_method<gaussian_blur>()},
    {&median_spec, {}, "3x3 median blur on a uint8 image (kernel size 3, edges replicated).",
     keywords_method<median_blur3>()},
    {&canny_spec, {},
     "Canny edge detection (Sobel aperture 3, L1 gradient) with hysteresis between the integer thresholds "
     "low and high. Returns a uint8 edge map with edges at 255.",
     keywords_method<canny>()},
    {&otsu_threshold_spec, {}, "Otsu threshold of a uint8 image.", keywords_method<otsu_threshold>()},
    {&otsu_binary_spec, {},
     "Binarize a uint8 image with its Otsu threshold: samples above the threshold become 255, all others 0.",
     keywords_method<otsu_binary>()},
    {&erode_spec, {},
     "Binary erosion (minimum filter) with a rect, ellipse or cross structuring element of odd size ksize. "
     "border=\"ignore\" is the constant border under which samples outside the image never change the erosion.",
     keywords_method<erode>()},
    {&dilate_spec, {},
     "Binary dilation (maximum filter) with a rect, ellipse or cross structuring element of odd size ksize. "
     "border=\"ignore\" is the constant border under which samples outside the image never change the dilation.",
     keywords_method<dilate>()},
    {&find_contours_spec, {},
     "The external contours of the non-zero regions of a uint8 image, straight runs reduced to their end points. "
     "Returns a list of int32 arrays of shape (n, 2) in (x, y) order.",
     keywords_method<find_contours>()},
    {&contour_area_spec, {},
     "The polygon area of a contour by Green's theorem over the pixel centres (not a pixel count).",
     keywords_method<contour_area>()},
    {&dt_spec, {},
     "Edge-aware smoothing of src guided by guide (float32, same shape) with the domain transform filter in its "
     "normalized-convolution form.",
     keywords_method<dt_filter>()},
    {&structures_spec, {},
     "Removes large-scale structure from a float64 image and returns the small-scale residual (stars plus "
     "noise). method=\"filtered\" uses a Gaussian pyramid for the first three layers and edge-aware "
     "domain-transform filtering for deeper layers; method=\"atrous\" the a trous B3-spline wavelet transform.",
     keywords_method<remove_structures>()},
};

}  // namespace

// Adds the functions in table order and returns the first failure; those added before it stay in
// the module.
PyResult<void> register_imgproc(PyObject* module) {
    for (FunctionDefinition& function : functions) VANTU_TRY(add_function(module, function));
    return {};
}

}  // namespace vantu::python
