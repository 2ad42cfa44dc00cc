/*
 * Tests an output path in a fixed order and returns the first refusal: emptiness, a clash with an
 * input, the name's format, then the location. The order decides which message the caller sees
 * when several conditions fail at once.
 */
#include "stacking/output/stack_output_target.hpp"

#include "platform/files/containing_folder.hpp"
#include "stacking/output/stack_image_file.hpp"
#include "stacking/path_identity.hpp"

namespace vantu::stacking {
namespace {

const char* replaced_input_text(ProtectedInputs::Role role) {
    switch (role) {
        case ProtectedInputs::Role::frames: return "output path must not refer to an input frame";
        case ProtectedInputs::Role::stack_inputs:
            return "output path must not refer to a stack input or calibration master";
    }
    return "";
}

}  // namespace

std::expected<void, StackOutputRefusal> check_stack_output_target(const std::filesystem::path& output,
                                                                  StackOutputKind kind, const ProtectedInputs& inputs) {
    if (output.empty())
        return std::unexpected(platform::UnwritableOutput{platform::UnwritableOutput::Kind::EmptyPath,
                                                          platform::containing_folder(output), {}});
    // same_file_path resolves links, so an input reached through a linked folder is caught as
    // well, and an output that does not exist yet is compared through its folder.
    for (const std::filesystem::path& input : inputs.paths)
        if (same_file_path(input, output))
            return std::unexpected(OutputReplacesInput{replaced_input_text(inputs.role)});
    // A null pointer means the call has no separate reference image to protect.
    if (inputs.reference_image && same_file_path(*inputs.reference_image, output))
        return std::unexpected(OutputReplacesInput{"output path must not refer to the reference image"});
    if (auto named = check_stack_output_name(output, kind); !named) return std::unexpected(std::move(named).error());
    if (auto located = platform::check_output_location(output); !located) return std::unexpected(located.error());
    return {};
}

}  // namespace vantu::stacking
