#include "stacking/live/live_stack.hpp"
#include "stacking/path_identity.hpp"

namespace vantu::stacking {

void register_input_path(LiveStack& stack, const std::filesystem::path& path) {
    stack.input_paths.push_back(canonical_path_or_given(path));
}

std::vector<std::filesystem::path> list_stack_inputs(const LiveStack& stack) {
    std::vector<std::filesystem::path> inputs = stack.input_paths;
    if (stack.reference_image_path) inputs.push_back(*stack.reference_image_path);
    return inputs;
}

}  // namespace vantu::stacking
