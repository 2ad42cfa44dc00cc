#include "satellites/cache/cache_listing.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/thread_pool.hpp"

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
    std::vector<std::string> names;
    int listing_error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            listing_error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !base::is_valid_utf8(name) || !wanted(name)) continue;
        names.emplace_back(name);
    }
    // Statting is most of a large listing's time, so the names are statted on the pool; a
    // failed stat still counts before a failed read of the directory that came after it.
    struct Status {
        int error = 0;
        struct stat status {};
    };
    std::vector<Status> statuses(names.size());
    const int directory_fd = ::dirfd(directory.get());
    platform::parallel_for(names.size(), 256, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            if (::fstatat(directory_fd, names[i].c_str(), &statuses[i].status, AT_SYMLINK_NOFOLLOW) != 0)
                statuses[i].error = errno;
    });
    std::vector<CacheListingEntry> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Status& found = statuses[i];
        if (found.error == ENOENT) continue;  // pruned by another process meanwhile
        if (found.error != 0) return std::unexpected(read_error(dir, found.error));
        entries.push_back({std::move(names[i]), !S_ISDIR(found.status.st_mode) && !S_ISLNK(found.status.st_mode),
                           static_cast<std::uint64_t>(found.status.st_size), unix_seconds(found.status.st_mtim)});
    }
    if (listing_error != 0) return std::unexpected(read_error(dir, listing_error));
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
