#pragma once

// A cache file written whole through the writer's temporary name, then renamed into place.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/files/atomic_file.hpp"
#include "platform/function_ref.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::satellites::cache {

// Call with the exclusive lock held: a leftover at `temp_path` is removed and the name is
// created afresh, never through a symbolic link. The bytes reach the device before the
// rename; on failure the temporary file is removed and `final_path` is untouched.
std::expected<void, SatelliteError> write_cache_file(const std::filesystem::path& temp_path,
                                                     const std::filesystem::path& final_path, std::string_view bytes);

// The temporary file of write_cache_file written and synced while `work` runs beside it on the
// pool; nothing is renamed yet.
std::expected<base::AtomicFile, SatelliteError> stage_cache_file_beside(const std::filesystem::path& temp_path,
                                                                       const std::filesystem::path& final_path,
                                                                       std::string_view bytes,
                                                                       platform::FunctionRef<void()> work);

// Renames a staged file into place.
std::expected<void, SatelliteError> commit_cache_file(base::AtomicFile& file, const std::filesystem::path& final_path);

// write_cache_file of the bytes that `parse` reads, the two side by side. A failed parse wins
// over a failed write and leaves no file; the file is renamed into place only after both succeed.
template <class Parse>
std::invoke_result_t<Parse> parse_and_write_cache_file(const std::filesystem::path& temp_path,
                                                       const std::filesystem::path& final_path,
                                                       std::string_view bytes, Parse parse) {
    std::optional<std::invoke_result_t<Parse>> parsed;
    auto staged = stage_cache_file_beside(temp_path, final_path, bytes, [&] { parsed.emplace(parse()); });
    if (!*parsed) return std::move(*parsed);
    if (!staged) return std::unexpected(std::move(staged).error());
    if (auto committed = commit_cache_file(*staged, final_path); !committed)
        return std::unexpected(std::move(committed).error());
    return std::move(*parsed);
}

}  // namespace vantu::satellites::cache
