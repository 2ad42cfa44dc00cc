#include "satellites/cache/cache_file_write.hpp"

#include <span>

#include "base/atomic_file.hpp"

namespace vantu::satellites::cache {
namespace {

SatelliteError read_error(const std::filesystem::path& path, const std::error_code& error) {
    return SatelliteError{SatelliteError::Read{path, error.message()}};
}

}  // namespace

std::expected<void, SatelliteError> write_cache_file(const std::filesystem::path& temp_path,
                                                     const std::filesystem::path& final_path, std::string_view bytes) {
    auto file = base::AtomicFile::create_at(temp_path, final_path);
    if (!file) return std::unexpected(read_error(temp_path, file.error()));
    if (auto written = file->write(std::as_bytes(std::span(bytes.data(), bytes.size()))); !written)
        return std::unexpected(read_error(temp_path, written.error()));
    if (auto synced = file->sync(); !synced) return std::unexpected(read_error(temp_path, synced.error()));
    if (auto renamed = file->commit(); !renamed) return std::unexpected(read_error(final_path, renamed.error()));
    return {};
}

}  // namespace vantu::satellites::cache
