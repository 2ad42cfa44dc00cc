#pragma once

// One RC Astro tool's parameter contract, as `rc-astro <tool> --json` prints it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantu::stacking {

struct RcAstroFloatKind {
    double default_value;
    double min;  // -inf when the schema gives none
    double max;  // +inf when the schema gives none
};
struct RcAstroBoolKind {
    bool default_value;
};
struct RcAstroIntKind {
    std::int64_t default_value;
    std::int64_t min;  // the type's limits when the schema gives none
    std::int64_t max;
};
using RcAstroParameterKind = std::variant<RcAstroFloatKind, RcAstroBoolKind, RcAstroIntKind>;

struct RcAstroParameter {
    std::string name;                 // the name callers pass it by
    std::optional<std::string> flag;  // the command-line switch; none for a GUI-only parameter
    std::string label;
    std::string description;
    RcAstroParameterKind kind;
};

struct RcAstroSchema {
    std::uint32_t contract_version;  // "schemaVersion": picks the command-line forms
    std::string cli_version;
    std::string key;
    std::string name;
    std::optional<std::int64_t> ml_version;
    std::vector<RcAstroParameter> parameters;
};

// "float", "bool" or "int".
std::string_view parameter_type_name(const RcAstroParameterKind& kind);

// Reads the document (the whole of the program's standard output); a missing or wrongly
// typed optional key takes its fallback, and a malformed parameter entry is skipped.
// `tool` stands in for an absent "key" or "name". The error is the message "schema is not
// JSON: …" or "schema document has no schemaVersion".
std::expected<RcAstroSchema, std::string> parse_rc_astro_schema(std::string_view document, std::string_view tool);

}  // namespace vantu::stacking
