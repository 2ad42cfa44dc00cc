/*
 * Defines three read-only Python classes over C++ records: a tool parameter, a tool's schema and
 * one finished run. Most attributes are plain field reads; a parameter's type, default and limits
 * are worked out from the variant that holds its kind. The schema class hands out its parameters
 * as instances of the parameter class, so the two definitions work together. Each definition is a
 * local static, built on first use.
 */
#include "python/stacking/external/external_tools_classes.hpp"

#include <cmath>
#include <limits>
#include <variant>

#include "python/binding/attributes.hpp"

namespace vantu::python {
namespace {

using stacking::RcAstroBoolKind;
using stacking::RcAstroFloatKind;
using stacking::RcAstroIntKind;
using stacking::RcAstroParameter;

// The name depends on which alternative the variant holds, so it follows the same source as the
// default and the limits.
PyResult<PyObject*> parameter_type(const RcAstroParameter& parameter) {
    return to_python(stacking::parameter_type_name(parameter.kind));
}

PyResult<PyObject*> parameter_default(const RcAstroParameter& parameter) {
    // The generic lambda is compiled once per alternative, so a default keeps the type of its own
    // kind instead of being widened to a common one. A new kind without a default_value would not
    // compile.
    return std::visit([](const auto& kind) { return to_python(kind.default_value); }, parameter.kind);
}

// A bound as a float, or None where the schema set none (the widest value of the kind).
template <bool Lower>
PyResult<PyObject*> parameter_bound(const RcAstroParameter& parameter) {
    // Stays empty for a bool, which matches neither branch below.
    std::optional<double> bound;
    if (const auto* kind = std::get_if<RcAstroFloatKind>(&parameter.kind)) {
        const double value = Lower ? kind->min : kind->max;
        // Infinity means no limit: a minimum of minus infinity gives None, while a maximum of 1.0
        // gives 1.0.
        if (std::isfinite(value)) bound = value;
    } else if (const auto* kind = std::get_if<RcAstroIntKind>(&parameter.kind)) {
        using limits = std::numeric_limits<std::int64_t>;
        const std::int64_t value = Lower ? kind->min : kind->max;
        // Integers have no infinity, so the extreme 64-bit value plays that part: a minimum of
        // -9223372036854775808 gives None and a minimum of 0 gives 0.0. Limits beyond 2^53 in
        // magnitude may round in the cast to double.
        if (value != (Lower ? limits::min() : limits::max())) bound = static_cast<double>(value);
    }
    return to_python(bound);
}

}  // namespace

ClassDefinition& rc_astro_parameter_class() {
    using I = RcAstroParameterInstance;
    static ClassDefinition definition = read_only_class<I>(
        "RcAstroParameter",
        "One schema parameter: its request `name`, its CLI `flag` (None for\n"
        "parameters only the graphical tool has), its display strings `label` and\n"
        "`description`, its `type` (\"float\", \"bool\" or \"int\"), its `default`,\n"
        "and its range `min` / `max` (None where unbounded, and for bools).",
        {field_getter<I, &RcAstroParameter::name>("name"), field_getter<I, &RcAstroParameter::flag>("flag"),
         field_getter<I, &RcAstroParameter::label>("label"),
         field_getter<I, &RcAstroParameter::description>("description"),
         computed_getter<I, &parameter_type>("type"), computed_getter<I, &parameter_default>("default"),
         computed_getter<I, &parameter_bound<true>>("min"), computed_getter<I, &parameter_bound<false>>("max")});
    return definition;
}

ClassDefinition& rc_astro_schema_class() {
    using I = RcAstroSchemaInstance;
    using stacking::RcAstroSchema;
    // The parameter class is passed as a function rather than an object, so this definition does
    // not rely on the other one being built already.
    static ClassDefinition definition = read_only_class<I>(
        "RcAstroSchema",
        "One tool's live contract from `rc-astro <tool> --json`: its versions and\n"
        "parameters. `cli_version` and `ml_version` belong in any cache key built\n"
        "on a tool's output: an upgrade changes the output for identical inputs.",
        {field_getter<I, &RcAstroSchema::contract_version>("contract_version"),
         field_getter<I, &RcAstroSchema::cli_version>("cli_version"), field_getter<I, &RcAstroSchema::key>("key"),
         field_getter<I, &RcAstroSchema::name>("name"), field_getter<I, &RcAstroSchema::ml_version>("ml_version"),
         record_getter<I, &RcAstroSchema::parameters, RcAstroParameterInstance, rc_astro_parameter_class>(
             "parameters")});
    return definition;
}

ClassDefinition& rc_astro_run_class() {
    using I = RcAstroRunInstance;
    static ClassDefinition definition = read_only_class<I>(
        "RcAstroRun",
        "What a run wrote: the requested output, any sidecars (StarXTerminator's\n"
        "stars image), the compute device the tool reported, and its warnings.",
        {field_getter<I, &RcAstroRunRecord::primary>("primary"), field_getter<I, &RcAstroRunRecord::sidecars>("sidecars"),
         field_getter<I, &RcAstroRunRecord::device>("device"), field_getter<I, &RcAstroRunRecord::warnings>("warnings"),
         field_getter<I, &RcAstroRunRecord::cli_version>("cli_version"),
         field_getter<I, &RcAstroRunRecord::ml_version>("ml_version")});
    return definition;
}

}  // namespace vantu::python
