#include "stacking/context/context_open.hpp"

#include "base/result.hpp"
#include "stacking/context/context_file_reader.hpp"

namespace vantu::stacking {

std::expected<LiveStack, StackError> open_live_stack_context(const std::filesystem::path& path) {
    LiveStack stack = VANTU_TRY(read_context_file(path));
    const StackImage& aligned_to = stack.external_reference ? *stack.external_reference : stack.reference;
    auto stars = select_reference_stars(aligned_to, stack.options.registration);
    if (!stars) return std::unexpected(StackError::context_read(path, stars.error().display()));
    stack.reference_stars = std::move(*stars);
    return stack;
}

}  // namespace vantu::stacking
