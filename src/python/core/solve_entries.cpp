/*
 * Offers plate solving to Python in two forms: one starts from an approximate position and scale,
 * the other searches with a whole-sky index. Both convert their arguments completely, take the
 * stars as a sorted engine list, and give the solver a callable that queries the catalog object in
 * place. The hinted solver runs in a plain lock-released block, while the blind one goes through
 * the callback runner so that pending signals can interrupt it. Both end in the same helper, which
 * builds a solution object or raises the solve error.
 */
#include "python/core/solve_entries.hpp"

#include "base/result.hpp"
#include "core/blind/blind_solver.hpp"
#include "core/solve/hinted_solver.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/core/catalog_classes.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/core/star_class.hpp"
#include "python/core/wcs_classes.hpp"

namespace vantu::python {
namespace {

// `ra`, `dec` and `scale_arcsec_px` carry no default and are read with `get`, so they are required
// although they are passed by keyword.
constexpr Parameter solve_parameters[] = {
    {"stars"},
    {"catalog"},
    {"width"},
    {"height"},
    keyword("ra"),
    keyword("dec"),
    keyword("scale_arcsec_px"),
    keyword("radius_deg", "2.0"),
    keyword("scale_tolerance", "0.2"),
    keyword("sip_order", "0"),
};
constexpr ParameterSpec solve_spec{"solve", "", solve_parameters};

constexpr Parameter solve_blind_parameters[] = {
    {"stars"},
    {"catalog"},
    {"index"},
    {"width"},
    {"height"},
    keyword("min_scale_arcsec_px", "0.1"),
    keyword("max_scale_arcsec_px", "20.0"),
    keyword("sip_order", "0"),
};
constexpr ParameterSpec solve_blind_spec{"solve_blind", "", solve_blind_parameters};

// Refuses in two steps with different exceptions: -1 or 256 does not fit the 8-bit type and gives
// an overflow error, while 6 fits but gives a value error. The final cast therefore cannot lose
// anything.
PyResult<std::uint8_t> to_sip_order(PyObject* object) {
    const std::int32_t order = VANTU_TRY(to_i32(object));
    if (order < 0 || order > 255) return py_error(ErrorKind::overflow, "out of range integral type conversion attempted");
    if (order > 5) return py_error(ErrorKind::value, "sip_order must be between 0 and 5");
    return static_cast<std::uint8_t>(order);
}

// The pointer refers into the Python object and owns nothing, so it is valid only while the call's
// arguments are alive.
PyResult<const StarCatalogInstance*> to_star_catalog(PyObject* object) {
    return downcast<StarCatalogInstance>(star_catalog_class(), object);
}

PyResult<const BlindIndexInstance*> to_blind_index(PyObject* object) {
    return downcast<BlindIndexInstance>(blind_index_class(), object);
}

// The solvers' view of a catalog object's stars.
auto cone_query_of(const StarCatalogInstance* catalog) {
    // Captures the catalog by reference, which avoids a copy but means the callable must not
    // outlive the catalog object.
    return [&star_catalog = catalog->value](double ra, double dec, double radius, std::size_t limit) {
        return star_catalog.cone_query(ra, dec, radius, limit);
    };
}

// Takes the fit by value so that its WCS can be moved into the solution. The image size is added
// here from the call's arguments.
PyResult<PyObject*> solution_or_error(std::expected<core::PlateFit, core::CoreError> fit, std::uint32_t width,
                                      std::uint32_t height) {
    if (!fit) return py_error(ErrorKind::solve, fit.error().display());
    return new_solution_object(core::Solution{std::move(fit->wcs), fit->matched_stars, fit->rms_arcsec, width, height});
}

PyResult<PyObject*> solve(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(solve_spec, args, kwargs));
    const auto* catalog = VANTU_TRY(bound.get("catalog", to_star_catalog));
    const std::uint32_t width = VANTU_TRY(bound.get("width", to_u32));
    const std::uint32_t height = VANTU_TRY(bound.get("height", to_u32));
    core::SolveHint hint;
    hint.ra = VANTU_TRY(bound.get("ra", to_f64_in(any_finite)));
    hint.dec = VANTU_TRY(bound.get("dec", to_f64_in(between(-90.0, 90.0))));
    hint.scale_arcsec_px = VANTU_TRY(bound.get("scale_arcsec_px", to_f64_in(positive)));
    // The fallbacks here and below repeat the quoted defaults of the parameter table, and the two
    // must be kept equal.
    hint.radius_deg = VANTU_TRY(bound.get_or("radius_deg", to_f64_in(between(0.0, 180.0)), 2.0));
    hint.scale_tolerance = VANTU_TRY(bound.get_or("scale_tolerance", to_f64_in(non_negative), 0.2));
    hint.sip_order = VANTU_TRY(bound.get_or("sip_order", to_sip_order, std::uint8_t{0}));
    // Read last, so the cheaper arguments are refused before a possibly long iterable is walked.
    const core::StarList stars = VANTU_TRY(bound.get("stars", extract_star_list));

    const auto cone_query = cone_query_of(catalog);
    // Lives outside the block because the result is turned into Python objects only after the lock
    // is held again.
    std::expected<core::PlateFit, core::CoreError> fit;
    {
        ReleasedInterpreterLock released;
        fit = core::solve_hinted_core(stars, cone_query, hint, width, height);
    }
    return solution_or_error(std::move(fit), width, height);
}

// Prepares its input like `solve`, but takes a scale range instead of a hint and needs the pattern
// index as well.
PyResult<PyObject*> solve_blind(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(solve_blind_spec, args, kwargs));
    const auto* catalog = VANTU_TRY(bound.get("catalog", to_star_catalog));
    const auto* index = VANTU_TRY(bound.get("index", to_blind_index));
    const std::uint32_t width = VANTU_TRY(bound.get("width", to_u32));
    const std::uint32_t height = VANTU_TRY(bound.get("height", to_u32));
    core::BlindSolveOptions options;
    options.min_scale_arcsec_px = VANTU_TRY(bound.get_or("min_scale_arcsec_px", to_f64_in(positive), 0.1));
    options.max_scale_arcsec_px = VANTU_TRY(bound.get_or("max_scale_arcsec_px", to_f64_in(positive), 20.0));
    // Kept apart from `options`, as the solver takes it as its own argument.
    const std::uint8_t sip_order = VANTU_TRY(bound.get_or("sip_order", to_sip_order, std::uint8_t{0}));
    const core::StarList stars = VANTU_TRY(bound.get("stars", extract_star_list));

    const auto cone_query = cone_query_of(catalog);
    // Must outlive `interrupts`, which is built on it, and is also what the runner is given
    // alongside the solver call.
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // VANTU_TRY passes on a Python error such as KeyboardInterrupt; a search that finds no
    // solution stays inside `fit` and is reported by the helper below.
    auto fit = VANTU_TRY(run_with_callbacks(slot, [&] {
        return core::solve_blind(stars, cone_query, index->value, width, height, options, sip_order, interrupts);
    }));
    return solution_or_error(std::move(fit), width, height);
}

// Defined at namespace scope, so both definitions last as long as the program and registration can
// refer to them.
FunctionDefinition solve_function{&solve_spec, {}, "Plate solve with an approximate position and pixel-scale hint.",
                                  keywords_method<solve>()};
FunctionDefinition solve_blind_function{&solve_blind_spec, {},
                                        "Plate solve with no position hint using a whole-sky pattern index.",
                                        keywords_method<solve_blind>()};

}  // namespace

PyResult<void> register_solve(PyObject* module) { return add_function(module, solve_function); }

PyResult<void> register_solve_blind(PyObject* module) { return add_function(module, solve_blind_function); }

}  // namespace vantu::python
