#include "satellites/cache/cache_listing.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <system_error>

#include "base/utf8.hpp"

namespace vantu::satellites::cache {
namespace {

SatelliteError read_error(const std::filesystem::path& dir, int code) {
    return SatelliteError{SatelliteError::Read{dir, std::error_code(code, std::system_category()).message()}};
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

double unix_seconds(const struct timespec& time) {
    const double seconds = static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    return seconds > 0.0 ? seconds : 0.0;
}

}  // namespace

std::expected<std::optional<std::vector<CacheListingEntry>>, SatelliteError> list_cache_directory(
    const std::filesystem::path& dir) {
    return list_cache_directory(dir, [](std::string_view) { return true; });
}

std::expected<std::optional<std::vector<CacheListingEntry>>, SatelliteError> list_cache_directory(
    const std::filesystem::path& dir, platform::FunctionRef<bool(std::string_view name)> wanted) {
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(dir.c_str()));
    if (!directory) {
        if (errno == ENOENT) return std::optional<std::vector<CacheListingEntry>>();
        return std::unexpected(read_error(dir, errno));
    }
    std::vector<CacheListingEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(read_error(dir, errno));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !base::is_valid_utf8(name) || !wanted(name)) continue;
        struct stat status {};
        if (::fstatat(::dirfd(directory.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // pruned by another process meanwhile
            return std::unexpected(read_error(dir, errno));
        }
        entries.push_back({std::string(name), !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode),
                           static_cast<std::uint64_t>(status.st_size), unix_seconds(status.st_mtim)});
    }
    return std::optional(std::move(entries));
}

std::expected<std::vector<CacheListingEntry>, SatelliteError> list_plain_cache_files(
    const std::filesystem::path& dir, platform::FunctionRef<bool(std::string_view name)> wanted) {
    auto listing = list_cache_directory(dir, wanted);
    if (!listing) return std::unexpected(std::move(listing).error());
    std::vector<CacheListingEntry> files;
    if (!*listing) return files;
    for (CacheListingEntry& entry : **listing)
        if (entry.plain_file) files.push_back(std::move(entry));
    return files;
}

}  // namespace vantu::satellites::cache
