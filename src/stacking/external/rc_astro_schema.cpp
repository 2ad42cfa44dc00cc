/*
 * Turns a tool's JSON schema text into typed parameters. parse_rc_astro_schema refuses text that
 * is not JSON or lacks a usable version, then passes every entry of the parameter array to
 * read_parameter, which has read_kind build the typed default and limits. Those two refusals are
 * the only errors it returns. The small readers answer null or nullopt for an absent or wrongly
 * typed member, and their callers then put in a fallback or drop the entry.
 */
#include "stacking/external/rc_astro_schema.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_error_text.hpp"

namespace vantu::stacking {
namespace {

using json = nlohmann::json;

// The member `key` of an object, or null.
const json* member(const json& object, const char* key) {
    // The pointer handed back aims into `object`, so it is valid only while that JSON value lives
    // unchanged.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string text_or(const json& object, const char* key, std::string_view fallback) {
    const json* value = member(object, key);
    if (value != nullptr && value->is_string()) return value->get<std::string>();
    return std::string(fallback);
}

std::optional<double> float_member(const json& object, const char* key) {
    const json* value = member(object, key);
    // Integers pass too, so a limit written as 1 reads as 1.0; a number in quotes does not.
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Integral JSON numbers within the signed 64-bit range only: 2.0 is no integer here.
std::optional<std::int64_t> int_member(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // as well. This branch must therefore come first: it refuses 2^63 and above, which would
    // otherwise turn negative in the signed type.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<RcAstroParameterKind> read_kind(const json& entry, const std::string& type) {
    if (type == "float") {
        constexpr double infinity = std::numeric_limits<double>::infinity();
        // A missing limit becomes an infinity, so a range comparison against it holds for any
        // finite value.
        return RcAstroFloatKind{float_member(entry, "default").value_or(0.0), float_member(entry, "min").value_or(-infinity),
                                float_member(entry, "max").value_or(infinity)};
    }
    if (type == "bool") {
        const json* value = member(entry, "default");
        // Only a JSON true gives true; 1, "true" or an absent default reads as false.
        return RcAstroBoolKind{value != nullptr && value->is_boolean() && value->get<bool>()};
    }
    if (type == "int") {
        using limits = std::numeric_limits<std::int64_t>;
        return RcAstroIntKind{int_member(entry, "default").value_or(0), int_member(entry, "min").value_or(limits::min()),
                              int_member(entry, "max").value_or(limits::max())};
    }
    // An unknown type name yields no kind, which makes read_parameter drop the entire entry.
    return std::nullopt;
}

std::optional<RcAstroParameter> read_parameter(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const json* name = member(entry, "name");
    const json* type = member(entry, "type");
    if (name == nullptr || !name->is_string() || type == nullptr || !type->is_string()) return std::nullopt;
    std::optional<RcAstroParameterKind> kind = read_kind(entry, type->get<std::string>());
    if (!kind) return std::nullopt;
    // The label is filled in afterwards because it falls back to the name stored here.
    RcAstroParameter parameter{name->get<std::string>(), std::nullopt, {}, {}, *kind};
    if (const json* flag = member(entry, "flag"); flag != nullptr && flag->is_string())
        parameter.flag = flag->get<std::string>();
    parameter.label = text_or(entry, "label", parameter.name);
    parameter.description = text_or(entry, "description", "");
    return parameter;
}

}  // namespace

std::string_view parameter_type_name(const RcAstroParameterKind& kind) {
    // Indexed by the variant's alternative, so the order must follow RcAstroParameterKind: an
    // RcAstroIntKind has index 2 and gives "int". A new alternative needs its name at the same
    // position.
    constexpr std::string_view names[] = {"float", "bool", "int"};
    return names[kind.index()];
}

std::expected<RcAstroSchema, std::string> parse_rc_astro_schema(std::string_view document, std::string_view tool) {
    json root;
    try {
        root = json::parse(document);
    } catch (const json::exception& error) {
        return std::unexpected("schema is not JSON: " + base::json_error_reason(error));
    }
    // An array or a scalar at the root gives null here and so ends in the same error as an object
    // without the key.
    const json* version = root.is_object() ? member(root, "schemaVersion") : nullptr;
    // Non-negative integers are stored unsigned, but a literal -0 is stored signed, which the
    // second test lets through. -1, 1.0 and "1" are refused.
    const bool usable = version != nullptr && (version->is_number_unsigned() ||
                                               (version->is_number_integer() && version->get<std::int64_t>() == 0));
    if (!usable) return std::unexpected(std::string("schema document has no schemaVersion"));

    RcAstroSchema schema;
    schema.contract_version = static_cast<std::uint32_t>(version->get<std::uint64_t>());  // the low 32 bits
    schema.key = text_or(root, "key", tool);
    // Without an array here the parameter list stays empty, and the schema still counts as read.
    // Accepted entries keep the document's order.
    if (const json* parameters = member(root, "parameters"); parameters != nullptr && parameters->is_array()) {
        for (const json& entry : *parameters)
            if (auto parameter = read_parameter(entry)) schema.parameters.push_back(std::move(*parameter));
    }
    schema.cli_version = text_or(root, "cliVersion", "");
    schema.name = text_or(root, "name", tool);
    schema.ml_version = int_member(root, "mlVersion");
    return schema;
}

}  // namespace vantu::stacking
