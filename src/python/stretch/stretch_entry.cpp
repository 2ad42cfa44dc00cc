// stretch(image, *, model=..., ...): the model and strategy names and the array are checked
// with the interpreter lock held; planning and application run with it released and read the
// caller's array in place.
#include "python/stretch/stretch_entry.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "base/ascii_case.hpp"
#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/module_additions.hpp"
#include "stretch/stretch_apply.hpp"
#include "stretch/stretch_plan.hpp"

namespace vantu::python {
namespace {

constexpr Parameter stretch_parameters[] = {
    {"image"},
    keyword("model", "\"percentile-asinh\""),
    keyword("color_strategy", "\"linked\""),
    keyword("max_analysis_samples", "200000"),
    keyword("black", "0.0"),
    keyword("white", "1.0"),
    keyword("strength", "10.0"),
    keyword("black_percentile", "0.01"),
    keyword("white_percentile", "0.995"),
    keyword("shadows", "0.0"),
    keyword("midtone", "0.5"),
    keyword("highlights", "1.0"),
    keyword("stretch_factor", "1.0"),
    keyword("local_intensity", "0.0"),
    keyword("symmetry_point", "0.0"),
    keyword("protect_shadows", "0.0"),
    keyword("protect_highlights", "1.0"),
    keyword("target_median", "0.2"),
    keyword("shadows_clip", "-2.8"),
};
constexpr ParameterSpec stretch_spec{"stretch", "", stretch_parameters};

// The fifteen float keywords, converted in signature order whatever the model uses.
struct StretchParameters {
    double black, white, strength, black_percentile, white_percentile, shadows, midtone, highlights, stretch_factor,
        local_intensity, symmetry_point, protect_shadows, protect_highlights, target_median, shadows_clip;
};

PyResult<StretchParameters> convert_parameters(const BoundArguments& bound) {
    StretchParameters p{};
    const std::pair<std::string_view, double StretchParameters::*> floats[] = {
        {"black", &StretchParameters::black},
        {"white", &StretchParameters::white},
        {"strength", &StretchParameters::strength},
        {"black_percentile", &StretchParameters::black_percentile},
        {"white_percentile", &StretchParameters::white_percentile},
        {"shadows", &StretchParameters::shadows},
        {"midtone", &StretchParameters::midtone},
        {"highlights", &StretchParameters::highlights},
        {"stretch_factor", &StretchParameters::stretch_factor},
        {"local_intensity", &StretchParameters::local_intensity},
        {"symmetry_point", &StretchParameters::symmetry_point},
        {"protect_shadows", &StretchParameters::protect_shadows},
        {"protect_highlights", &StretchParameters::protect_highlights},
        {"target_median", &StretchParameters::target_median},
        {"shadows_clip", &StretchParameters::shadows_clip},
    };
    const StretchParameters defaults{0.0, 1.0, 10.0, 0.01, 0.995, 0.0, 0.5, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.2, -2.8};
    for (const auto& [name, field] : floats)
        p.*field = VANTU_TRY(bound.get_or(name, to_f64_in(any_finite), defaults.*field));
    return p;
}

std::optional<stretch::StretchModel> model_named(std::string_view name, const StretchParameters& p) {
    const std::string folded = base::ascii_lower(name);
    if (folded == "identity") return stretch::IdentityModel{};
    if (folded == "linear") return stretch::LinearModel{p.black, p.white};
    if (folded == "asinh") return stretch::AsinhModel{p.black, p.white, p.strength};
    if (folded == "percentile-asinh")
        return stretch::PercentileAsinhModel{p.black_percentile, p.white_percentile, p.strength};
    if (folded == "mtf") return stretch::MtfModel{p.shadows, p.midtone, p.highlights};
    if (folded == "ghs")
        return stretch::GhsModel{p.stretch_factor,  p.local_intensity,    p.symmetry_point, p.protect_shadows,
                                 p.protect_highlights, p.black, p.white};
    if (folded == "auto-mtf") return stretch::AutoMtfModel{p.target_median, p.shadows_clip};
    return std::nullopt;
}

std::optional<stretch::ColorStrategy> strategy_named(std::string_view name) {
    const std::string folded = base::ascii_lower(name);
    if (folded == "linked") return stretch::ColorStrategy::linked;
    if (folded == "unlinked") return stretch::ColorStrategy::unlinked;
    if (folded == "luminance-preserving") return stretch::ColorStrategy::luminance_preserving;
    return std::nullopt;
}

PyResult<PyObject*> stretch_image(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(stretch_spec, args, kwargs));
    const F32ImageArray image = VANTU_TRY(bound.get("image", extract_f32_image_arg));
    const std::string model_name = VANTU_TRY(bound.get_or("model", to_text, "percentile-asinh"));
    const std::string strategy_name = VANTU_TRY(bound.get_or("color_strategy", to_text, "linked"));
    const std::uint64_t max_analysis_samples =
        VANTU_TRY(bound.get_or("max_analysis_samples", to_u64, std::uint64_t{200000}));
    const StretchParameters parameters = VANTU_TRY(convert_parameters(bound));

    const std::optional<stretch::StretchModel> model = model_named(model_name, parameters);
    if (!model) return py_error(ErrorKind::value, "model must be identity, linear, asinh, percentile-asinh, mtf, ghs, or auto-mtf");
    const std::optional<stretch::ColorStrategy> strategy = strategy_named(strategy_name);
    if (!strategy) return py_error(ErrorKind::value, "color_strategy must be linked, unlinked, or luminance-preserving");
    const ImageArrayView view = VANTU_TRY(view_f32_image_array(image));
    const stretch::StretchOptions options{*model, max_analysis_samples, *strategy};

    std::expected<base::Buffer<float>, stretch::StretchError> stretched;
    {
        ReleasedInterpreterLock released;
        auto plan = stretch::plan_stretch(view.samples, view.channels, options);
        if (plan)
            stretched = stretch::apply_stretch_plan(*plan, view.samples, view.channels);
        else
            stretched = std::unexpected(std::move(plan).error());
    }
    if (!stretched) return py_error(ErrorKind::engine, stretched.error().message);
    return image_to_ndarray(view.width, view.height, view.channels, std::move(*stretched));
}

FunctionDefinition functions[] = {
    {&stretch_spec, {},
     "Stretch a linear image with the selected model and color strategy.\n\n"
     "The input array is read in place while the GIL is released; do not mutate\n"
     "it from another thread until the call returns.",
     keywords_method<stretch_image>()},
};

}  // namespace

PyResult<void> register_stretch(PyObject* module) {
    for (FunctionDefinition& function : functions) VANTU_TRY(add_function(module, function));
    return {};
}

}  // namespace vantu::python
