#pragma once

// RcAstroParameter, RcAstroSchema and RcAstroRun: read-only records of the external tools.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "python/binding/class_object.hpp"
#include "stacking/external/rc_astro_schema.hpp"

namespace vantu::python {

// What `rc_astro_process_file` returns: the run's files, device and warnings, and the versions
// of the schema it ran under.
struct RcAstroRunRecord {
    std::filesystem::path primary;
    std::vector<std::filesystem::path> sidecars;
    std::optional<std::string> device;
    std::vector<std::string> warnings;
    std::string cli_version;
    std::optional<std::int64_t> ml_version;
};

using RcAstroParameterInstance = FrozenInstance<stacking::RcAstroParameter>;
using RcAstroSchemaInstance = FrozenInstance<stacking::RcAstroSchema>;
using RcAstroRunInstance = FrozenInstance<RcAstroRunRecord>;

ClassDefinition& rc_astro_parameter_class();
ClassDefinition& rc_astro_schema_class();
ClassDefinition& rc_astro_run_class();

}  // namespace vantu::python
