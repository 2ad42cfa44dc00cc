/*
 * Opens a context by passing the path to read_context_file_with_reference_stars and returning its
 * result unchanged.
 */
#include "stacking/context/context_open.hpp"

#include "stacking/context/context_file_reader.hpp"

namespace vantu::stacking {

std::expected<LiveStack, StackError> open_live_stack_context(const std::filesystem::path& path) {
    return read_context_file_with_reference_stars(path);
}

}  // namespace vantu::stacking
