#include "satellites/cache/cache_listing.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "base/utf8.hpp"
#include "platform/threads/thread_pool.hpp"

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

using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// The open directory; none when it does not exist.
std::expected<std::optional<Directory>, SatelliteError> open_directory(const std::filesystem::path& dir) {
    Directory directory(::opendir(dir.c_str()));
    if (directory) return std::optional(std::move(directory));
    if (errno == ENOENT) return std::optional<Directory>();
    return std::unexpected(read_error(dir, errno));
}

// The valid UTF-8 names `wanted` accepts and the error that ended the reading, if any.
struct DirectoryNames {
    std::vector<std::string> names;
    int error = 0;
};

DirectoryNames read_names(DIR* directory, platform::FunctionRef<bool(std::string_view name)> wanted) {
    DirectoryNames read;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            read.error = errno;
            return read;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !base::is_valid_utf8(name) || !wanted(name)) continue;
        read.names.emplace_back(name);
    }
}

struct Status {
    int error = 0;
    struct stat status {};
};

// Statting is most of a large listing's time, so the names are statted on the pool.
void stat_names(DIR* directory, const std::vector<std::string>& names, std::span<const std::size_t> which,
                std::vector<Status>& statuses) {
    const int directory_fd = ::dirfd(directory);
    platform::parallel_for(which.size(), 256, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t i = which[k];
            if (::fstatat(directory_fd, names[i].c_str(), &statuses[i].status, AT_SYMLINK_NOFOLLOW) != 0)
                statuses[i].error = errno;
        }
    });
}

CacheListingEntry entry_of(std::string name, const struct stat& status) {
    return {std::move(name), !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode),
            static_cast<std::uint64_t>(status.st_size), unix_seconds(status.st_mtim)};
}

// The entries in listing order; a failed stat still counts before a failed read of the
// directory that came after it.
std::expected<std::optional<std::vector<CacheListingEntry>>, SatelliteError> entries_of(
    const std::filesystem::path& dir, DirectoryNames read, const std::vector<Status>& statuses) {
    std::vector<CacheListingEntry> entries;
    for (std::size_t i = 0; i < read.names.size(); ++i) {
        const Status& found = statuses[i];
        if (found.error == ENOENT) continue;  // pruned by another process meanwhile
        if (found.error != 0) return std::unexpected(read_error(dir, found.error));
        entries.push_back(entry_of(std::move(read.names[i]), found.status));
    }
    if (read.error != 0) return std::unexpected(read_error(dir, read.error));
    return std::optional(std::move(entries));
}

}  // namespace

std::expected<std::optional<std::vector<CacheListingEntry>>, SatelliteError> list_cache_directory(
    const std::filesystem::path& dir) {
    return list_cache_directory(dir, [](std::string_view) { return true; });
}

std::expected<std::optional<std::vector<CacheListingEntry>>, SatelliteError> list_cache_directory(
    const std::filesystem::path& dir, platform::FunctionRef<bool(std::string_view name)> wanted) {
    auto opened = open_directory(dir);
    if (!opened) return std::unexpected(std::move(opened).error());
    if (!*opened) return std::optional<std::vector<CacheListingEntry>>();
    const Directory directory = std::move(**opened);
    DirectoryNames read = read_names(directory.get(), wanted);
    std::vector<std::size_t> all(read.names.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<Status> statuses(read.names.size());
    stat_names(directory.get(), read.names, all, statuses);
    return entries_of(dir, std::move(read), statuses);
}

std::expected<void, SatelliteError> list_cache_directory_beside(
    const std::filesystem::path& dir, platform::FunctionRef<bool(std::string_view name)> early,
    platform::FunctionRef<void(std::span<const CacheListingEntry> early_entries)> beside,
    platform::FunctionRef<void(std::span<const CacheListingEntry> listing)> whole) {
    auto opened = open_directory(dir);
    if (!opened) return std::unexpected(std::move(opened).error());
    if (!*opened) return {};
    const Directory directory = std::move(**opened);
    DirectoryNames read = read_names(directory.get(), [](std::string_view) { return true; });
    std::vector<std::size_t> early_names, late_names;
    for (std::size_t i = 0; i < read.names.size(); ++i) (early(read.names[i]) ? early_names : late_names).push_back(i);
    std::vector<Status> statuses(read.names.size());
    stat_names(directory.get(), read.names, early_names, statuses);
    std::vector<CacheListingEntry> early_entries;
    bool early_failed = false;
    for (const std::size_t i : early_names) {
        if (statuses[i].error == ENOENT) continue;
        if (statuses[i].error != 0) early_failed = true;
        else early_entries.push_back(entry_of(read.names[i], statuses[i].status));
    }
    std::expected<void, SatelliteError> listed;
    platform::run_side_by_side(
        [&] {
            stat_names(directory.get(), read.names, late_names, statuses);
            auto entries = entries_of(dir, std::move(read), statuses);
            if (!entries) listed = std::unexpected(std::move(entries).error());
            else whole(**entries);
        },
        [&] {
            if (!early_failed) beside(early_entries);
        });
    return listed;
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
