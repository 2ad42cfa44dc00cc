#pragma once

// Reading the stack options document back, part by part: each reader takes the JSON reader
// at the part's value. Keys are matched byte for byte in any order, absent keys take the
// defaults of the record types, and nothing is range-checked (validate_stack_options does
// that). Choices are strings, or one-key objects such as {"lanczos3":null}.

#include <optional>

#include "base/json/json_pull_reader.hpp"
#include "stacking/options/stack_options.hpp"

namespace vantu::stacking {

base::JsonResult<StackOptions> read_stack_options_json(base::JsonPullReader& reader);

base::JsonResult<RegistrationOptions> read_registration_options(base::JsonPullReader& reader);
base::JsonResult<NormalizationMode> read_normalization_mode(base::JsonPullReader& reader);
base::JsonResult<RejectionMode> read_rejection_mode(base::JsonPullReader& reader);
base::JsonResult<FrameAcceptanceCriteria> read_acceptance_criteria(base::JsonPullReader& reader);
base::JsonResult<std::optional<ImpulseFilterOptions>> read_cosmetic_options(base::JsonPullReader& reader);
base::JsonResult<FrameWeighting> read_frame_weighting(base::JsonPullReader& reader);
base::JsonResult<CfaIntegration> read_cfa_integration(base::JsonPullReader& reader);
base::JsonResult<Interpolation> read_interpolation(base::JsonPullReader& reader);
base::JsonResult<DemosaicMethod> read_demosaic(base::JsonPullReader& reader);

}  // namespace vantu::stacking
