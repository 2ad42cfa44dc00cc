/*
 * Builds the argument list of a tool run from a request, using the schema to find each parameter's
 * flag, kind and range. rc_astro_arguments lays down the fixed options and lets append_parameter
 * add or refuse each parameter in turn; the first refusal ends the build and becomes the error.
 * The text functions for values and kinds supply the wording of type mismatches.
 */
#include "stacking/external/rc_astro_command_line.hpp"

#include <cmath>
#include <type_traits>

#include "base/float_text.hpp"
#include "base/saturating_cast.hpp"

namespace vantu::stacking {
namespace {

using base::format_shortest_debug;
using base::format_shortest_plain;

// Linear search by exact name; the pointer refers into the schema, and null means the schema has
// no such parameter.
const RcAstroParameter* schema_parameter(const RcAstroSchema& schema, const std::string& name) {
    for (const RcAstroParameter& parameter : schema.parameters)
        if (parameter.name == name) return &parameter;
    return nullptr;
}

// One template serves both numeric kinds, so integers print without a detour through double. For
// example, a value of 12 with limits 1 and 9 gives "x = 12 is outside [1, 9]".
template <class Number>
std::string outside(const std::string& name, Number value, Number min, Number max) {
    const auto text = [](Number number) {
        if constexpr (std::is_floating_point_v<Number>)
            return format_shortest_plain(number);
        else
            return std::to_string(number);
    };
    return name + " = " + text(value) + " is outside [" + text(min) + ", " + text(max) + "]";
}

// The arguments of one parameter, appended to `arguments`; or the refusal.
std::expected<void, std::string> append_parameter(std::vector<std::string>& arguments, const RcAstroSchema& schema,
                                                  const std::string& name, const RcAstroValue& value) {
    // Refusals are returned before anything is appended, so a refused parameter leaves the list
    // untouched.
    const RcAstroParameter* parameter = schema_parameter(schema, name);
    if (parameter == nullptr) return std::unexpected("unknown parameter " + name);
    if (!parameter->flag) return std::unexpected("parameter " + name + " has no CLI flag");
    const std::string& flag = *parameter->flag;
    // Reads the parameter and value only when called, and names both the expected kind and the
    // value received.
    const auto mismatch = [&] {
        return std::unexpected("parameter " + name + " expects " + rc_astro_kind_text(parameter->kind) + ", got " +
                               rc_astro_value_text(value));
    };

    // A float parameter also takes an integer value, widened to double; a bool is a mismatch.
    if (const auto* kind = std::get_if<RcAstroFloatKind>(&parameter->kind)) {
        double number;
        if (const auto* real = std::get_if<double>(&value))
            number = *real;
        else if (const auto* integer = std::get_if<std::int64_t>(&value))
            number = static_cast<double>(*integer);
        else
            return mismatch();
        // NaN fails the comparisons, so it is reported as outside.
        if (!std::isfinite(number) || !(kind->min <= number && number <= kind->max))
            return std::unexpected(outside(name, number, kind->min, kind->max));
        arguments.push_back(flag);
        arguments.push_back(format_shortest_plain(number));
        return {};
    }
    // A switch takes no value argument: true passes the flag itself, false its negated form.
    if (std::holds_alternative<RcAstroBoolKind>(parameter->kind)) {
        const auto* switched = std::get_if<bool>(&value);
        if (switched == nullptr) return mismatch();
        if (*switched) {
            arguments.push_back(flag);
        } else {
            // Negation rewrites the leading "--", so a short flag such as "-s" can be switched on
            // but not off.
            if (flag.size() < 2 || !flag.starts_with("--"))
                return std::unexpected("parameter " + name + " has no negatable flag");
            // "--stars" becomes "--no-stars".
            arguments.push_back("--no-" + flag.substr(2));
        }
        return {};
    }
    // The float and bool kinds have returned by now, so the int kind is what remains; std::get
    // would throw for another alternative.
    const auto& kind = std::get<RcAstroIntKind>(parameter->kind);
    std::int64_t number;
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        number = *integer;
    } else if (const auto* real = std::get_if<double>(&value)) {
        // A real is accepted for an int parameter when it has no fraction: 3.0 passes as 3, while
        // 2.5, NaN and infinity are refused.
        if (!std::isfinite(*real) || std::trunc(*real) != *real)
            return std::unexpected(name + " = " + format_shortest_plain(*real) + " is not a whole number");
        // A whole double such as 1e20 does not fit 64 bits, and a plain cast of it would be
        // undefined. The saturated value goes on to the range check below, so a refusal shows the
        // clamped number.
        number = base::saturating_cast<std::int64_t>(*real);
    } else {
        return mismatch();
    }
    if (number < kind.min || number > kind.max) return std::unexpected(outside(name, number, kind.min, kind.max));
    arguments.push_back(flag);
    arguments.push_back(std::to_string(number));
    return {};
}

}  // namespace

std::string rc_astro_value_text(const RcAstroValue& value) {
    return std::visit(
        [](const auto& held) -> std::string {
            using Held = std::decay_t<decltype(held)>;
            // The last branch takes whatever is neither bool nor int64, which is double today; a
            // new alternative in RcAstroValue would land there too.
            if constexpr (std::is_same_v<Held, bool>)
                return std::string("Bool(") + (held ? "true" : "false") + ")";
            else if constexpr (std::is_same_v<Held, std::int64_t>)
                return "Int(" + std::to_string(held) + ")";
            else
                return "Float(" + format_shortest_debug(held) + ")";
        },
        value);
}

std::string rc_astro_kind_text(const RcAstroParameterKind& kind) {
    return std::visit(
        [](const auto& held) -> std::string {
            using Held = std::decay_t<decltype(held)>;
            // Follows the same pattern as the value text, with the float kind in the last branch.
            if constexpr (std::is_same_v<Held, RcAstroBoolKind>)
                return std::string("Bool { default: ") + (held.default_value ? "true" : "false") + " }";
            else if constexpr (std::is_same_v<Held, RcAstroIntKind>)
                return "Int { default: " + std::to_string(held.default_value) + ", min: " + std::to_string(held.min) +
                       ", max: " + std::to_string(held.max) + " }";
            else
                return "Float { default: " + format_shortest_debug(held.default_value) +
                       ", min: " + format_shortest_debug(held.min) + ", max: " + format_shortest_debug(held.max) + " }";
        },
        kind);
}

std::expected<std::vector<std::string>, std::string> rc_astro_arguments(const RcAstroSchema& schema,
                                                                         const RcAstroRequest& request,
                                                                         const std::string& host,
                                                                         const std::filesystem::path& absolute_input,
                                                                         const std::filesystem::path& absolute_output) {
    // The tool name leads the list and the input path closes it, with the options in between.
    std::vector<std::string> arguments{request.tool};
    // The host option is sent from contract version 6 on; older schemas get a command line without
    // it.
    if (schema.contract_version > 5) arguments.insert(arguments.end(), {"--host", host});
    arguments.insert(arguments.end(), {"-o", absolute_output.native(), "--overwrite", "--depth", "32F"});
    // Version 4 renamed the option as far as this code is concerned: version 3 gets "--engine",
    // version 4 gets "--device". Without a requested device neither is passed.
    if (request.device) arguments.insert(arguments.end(), {schema.contract_version > 3 ? "--device" : "--engine", *request.device});
    arguments.push_back("--json");
    for (const auto& [name, value] : request.parameters) {
        auto appended = append_parameter(arguments, schema, name, value);
        // The arguments gathered so far are dropped with the error, so callers get a full list or
        // none.
        if (!appended) return std::unexpected(std::move(appended).error());
    }
    arguments.push_back(absolute_input.native());
    return arguments;
}

}  // namespace vantu::stacking
