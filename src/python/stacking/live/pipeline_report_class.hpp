#pragma once

// PipelineReport: what one pipelined run did, read-only, made only by the engine.

#include <cstdint>

#include "python/binding/class_object.hpp"

namespace vantu::python {

struct PipelineReportRecord {
    std::uint64_t integrated = 0;
    std::uint64_t rejected = 0;
    std::uint64_t failed = 0;
};

using PipelineReportInstance = FrozenInstance<PipelineReportRecord>;

ClassDefinition& pipeline_report_class();

}  // namespace vantu::python
