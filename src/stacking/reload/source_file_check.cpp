#include "stacking/reload/source_file_check.hpp"

#include <filesystem>
#include <system_error>

#include "base/path_display.hpp"

namespace vantu::stacking {

std::expected<void, StackError> check_source_file_unchanged(const std::optional<AdmittedFrameSource>& source) {
    if (!source) return std::unexpected(StackError::stacking("an admitted frame has no source file"));
    if (!source->identity) return {};
    std::error_code error;
    // A FIFO or device could carry a matching size and time, but it is not the frame.
    if (std::filesystem::is_regular_file(source->path, error) &&
        platform::read_file_identity(source->path) == source->identity)
        return {};
    return std::unexpected(
        StackError::stacking(base::display_path(source->path) + " changed since it was stacked; rebuild the stack"));
}

}  // namespace vantu::stacking
