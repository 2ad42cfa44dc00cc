#include "satellites/cache/cache_file_write.hpp"

#include <span>

#include "platform/threads/thread_pool.hpp"

namespace vantu::satellites::cache {
namespace {

SatelliteError write_error(const std::filesystem::path& path, const std::error_code& error) {
    return SatelliteError{SatelliteError::Write{path, error.message()}};
}

std::expected<base::AtomicFile, SatelliteError> stage_cache_file(const std::filesystem::path& temp_path,
                                                                 const std::filesystem::path& final_path,
                                                                 std::string_view bytes) {
    auto file = base::AtomicFile::create_at(temp_path, final_path);
    if (!file) return std::unexpected(write_error(temp_path, file.error()));
    if (auto written = file->write(std::as_bytes(std::span(bytes.data(), bytes.size()))); !written)
        return std::unexpected(write_error(temp_path, written.error()));
    if (auto synced = file->sync(); !synced) return std::unexpected(write_error(temp_path, synced.error()));
    return std::move(*file);
}

}  // namespace

std::expected<void, SatelliteError> commit_cache_file(base::AtomicFile& file, const std::filesystem::path& final_path) {
    if (auto renamed = file.commit(); !renamed) return std::unexpected(write_error(final_path, renamed.error()));
    return {};
}

std::expected<void, SatelliteError> write_cache_file(const std::filesystem::path& temp_path,
                                                     const std::filesystem::path& final_path, std::string_view bytes) {
    auto staged = stage_cache_file(temp_path, final_path, bytes);
    if (!staged) return std::unexpected(std::move(staged).error());
    return commit_cache_file(*staged, final_path);
}

std::expected<base::AtomicFile, SatelliteError> stage_cache_file_beside(const std::filesystem::path& temp_path,
                                                                       const std::filesystem::path& final_path,
                                                                       std::string_view bytes,
                                                                       platform::FunctionRef<void()> work) {
    std::optional<std::expected<base::AtomicFile, SatelliteError>> staged;
    platform::run_side_by_side([&] { staged.emplace(stage_cache_file(temp_path, final_path, bytes)); }, work);
    return std::move(*staged);
}

}  // namespace vantu::satellites::cache
