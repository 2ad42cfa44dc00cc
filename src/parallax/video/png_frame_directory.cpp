#include "parallax/video/png_frame_directory.hpp"

#include <algorithm>
#include <system_error>

namespace vantu::parallax {
namespace {

std::unexpected<VideoError> io_error(const char* step, const std::filesystem::path& path,
                                     const std::error_code& error) {
    return std::unexpected(VideoError{VideoError::Io{step, path, error.message()}});
}

}  // namespace

bool is_png_frame_file_name(std::string_view name) {
    constexpr std::string_view prefix = "frame-";
    constexpr std::string_view suffix = ".png";
    if (name.size() < prefix.size() + 5 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<void, VideoError> prepare_png_frame_directory(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return io_error("creating", directory, error);
    std::filesystem::directory_iterator entries(directory, error);
    if (error) return io_error("listing", directory, error);
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        const std::filesystem::path& path = entries->path();
        if (!is_png_frame_file_name(path.filename().native())) continue;
        std::filesystem::remove(path, error);
        if (error) return io_error("removing", path, error);
    }
    if (error) return io_error("listing", directory, error);
    return {};
}

}  // namespace vantu::parallax
