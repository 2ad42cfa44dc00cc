// deconvolve(image, *, psf_fwhm, ...): arguments converted and the array checked with the
// interpreter lock held; the restoration reads the caller's array in place with it released,
// and Ctrl-C stops it between iterations.
#include "python/deconvolution/deconvolve_entry.hpp"

#include "base/result.hpp"
#include "deconvolution/richardson_lucy.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/progress_bridges.hpp"

namespace vantu::python {
namespace {

// Only image can be passed by position. The default texts have to agree with the fallback values
// given to get_or below.
constexpr Parameter deconvolve_parameters[] = {
    {"image"},
    keyword("psf_fwhm"),
    keyword("iterations", "4"),
    keyword("amount", "0.35"),
    keyword("noise_fraction", "0.001"),
    keyword("max_correction", "2.0"),
    keyword("masked", "False"),
};
constexpr ParameterSpec deconvolve_spec{"deconvolve", "", deconvolve_parameters};

PyResult<PyObject*> deconvolve(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(deconvolve_spec, args, kwargs));
    // This local has to stay in scope until the run is over, because the view made from it points
    // straight into the array's samples.
    const F32ImageArray image = VANTU_TRY(bound.get("image", extract_f32_image_arg));
    // The numeric options are checked for being finite and no further at this point; an engine
    // refusal comes back through restored.
    const double psf_fwhm = VANTU_TRY(bound.get("psf_fwhm", to_f64_in(any_finite)));
    const std::uint64_t iterations = VANTU_TRY(bound.get_or("iterations", to_u64, std::uint64_t{4}));
    const double amount = VANTU_TRY(bound.get_or("amount", to_f64_in(any_finite), 0.35));
    const double noise_fraction = VANTU_TRY(bound.get_or("noise_fraction", to_f64_in(any_finite), 0.001));
    const double max_correction = VANTU_TRY(bound.get_or("max_correction", to_f64_in(any_finite), 2.0));
    const bool masked = VANTU_TRY(bound.get_or("masked", to_bool, false));
    // The fields are filled by position, and four floats follow one another, so a swapped pair
    // would compile without complaint. Narrowing rounds to the nearest float: 0.35 becomes about
    // 0.349999994.
    const deconvolution::DeconvolutionParams params{
        static_cast<std::size_t>(iterations), static_cast<float>(psf_fwhm), static_cast<float>(amount),
        static_cast<float>(noise_fraction), static_cast<float>(max_correction)};
    const ImageArrayView view = VANTU_TRY(view_f32_image_array(image));

    // The slot is declared before the poll that refers to it, and so is destroyed after it.
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // Failure has two layers. An error raised on the Python side, such as KeyboardInterrupt,
    // leaves through VANTU_TRY; what remains in restored is the engine's own result, and its error
    // becomes an EngineError below. Testing restored alone would miss the first kind.
    auto restored = VANTU_TRY(run_with_callbacks(slot, [&] {
        return masked ? deconvolution::deconvolve_masked(view.samples, view.width, view.height, view.channels,
                                                         params, &interrupts)
                      : deconvolution::deconvolve_unmasked(view.samples, view.width, view.height, view.channels,
                                                           params, &interrupts);
    }));
    if (!restored) return py_error(ErrorKind::engine, restored.error().display());
    // The output has the size and channel count of the input, and the samples are moved rather
    // than copied at this call.
    return image_to_ndarray(view.width, view.height, view.channels, std::move(*restored));
}

FunctionDefinition functions[] = {
    {&deconvolve_spec, {},
     "Apply conservative damped Richardson-Lucy restoration to a linear image.\n\n"
     "With `masked=True`, non-finite samples (such as `NaN` registration\n"
     "borders) are treated as a fixed missing-data mask and stay non-finite in\n"
     "the output; otherwise any non-finite sample raises `EngineError`.\n\n"
     "The input array is read in place while the GIL is released; do not mutate\n"
     "it from another thread until the call returns.",
     keywords_method<deconvolve>()},
};

}  // namespace

PyResult<void> register_deconvolve(PyObject* module) {
    // Registration ends at the first function that cannot be added and returns that error.
    for (FunctionDefinition& function : functions) VANTU_TRY(add_function(module, function));
    return {};
}

}  // namespace vantu::python
