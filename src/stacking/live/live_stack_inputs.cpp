/*
 * Keeps the stack's list of input files and checks a set of paths for repeats before use.
 */
#include "stacking/live/live_stack.hpp"

#include "base/path_display.hpp"
#include "stacking/path_identity.hpp"

namespace vantu::stacking {

void register_input_path(LiveStack& stack, const std::filesystem::path& path) {
    // Appends without looking for repeats; that check belongs to distinct_input_paths.
    stack.input_paths.push_back(canonical_path_or_given(path));
}

std::expected<std::vector<std::filesystem::path>, StackError> distinct_input_paths(
    std::span<const std::filesystem::path> paths) {
    std::vector<std::filesystem::path> distinct;
    for (const std::filesystem::path& path : paths) {
        // A path that does not resolve is compared as given, so it is not an error by itself.
        std::filesystem::path canonical = resolved_path(path).value_or(path);
        // Compares with each earlier path, so for a, b, a the third entry fails and is the one
        // named. An empty list yields an empty result.
        for (const std::filesystem::path& earlier : distinct)
            if (same_file(earlier, canonical))
                return std::unexpected(StackError::stacking("stack input path " + base::display_path(canonical) +
                                                            " is used more than once"));
        distinct.push_back(std::move(canonical));
    }
    return distinct;
}

std::vector<std::filesystem::path> list_stack_inputs(const LiveStack& stack) {
    std::vector<std::filesystem::path> inputs = stack.input_paths;
    if (stack.reference_image_path) inputs.push_back(*stack.reference_image_path);
    return inputs;
}

}  // namespace vantu::stacking
