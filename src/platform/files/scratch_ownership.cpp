/*
 * Creates scratch directories that carry their owner's process id and lock, and clears away those
 * whose owner is gone. Creation makes the directory, then locks it; cleanup reads the id from each
 * name, asks whether that process exists, and only then tries the lock. Both tests are needed: the
 * id covers an owner that could not take its lock, the lock covers forked children that outlive
 * the owner.
 */
#include "platform/files/scratch_ownership.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "platform/files/random_name.hpp"

namespace vantu::platform {
namespace {

// Bounds the search, so a parent full of taken names ends in an error instead of an endless loop.
constexpr std::size_t name_attempts = 65'536;

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The owner's process id in a directory name of ours, 0 for any other name.
pid_t owner_of(std::string_view name, std::string_view prefix) {
    // With prefix "run-", the name "run-4711-aB3xZ9" leaves "4711-aB3xZ9": the dash is at 4, 11 -
    // 4 - 1 = 6 characters follow it, and the result is 4711.
    if (!name.starts_with(prefix)) return 0;
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || rest.size() - dash - 1 != scratch_random_part_length) return 0;
    const std::string_view digits = rest.substr(0, dash);
    // from_chars alone would accept a minus sign, and a negative id means a process group to kill.
    if (!all_digits(digits)) return 0;
    pid_t pid = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // An id too large for pid_t sets an error and counts as a foreign name.
    return parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size() ? pid : 0;
}

// Signal 0 only tests for existence. A failure with EPERM means the process exists under another
// user, so ESRCH alone counts as gone.
bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

std::vector<std::string> entry_names(int directory) {
    std::vector<std::string> names;
    // closedir closes the descriptor its stream was given, so the stream gets a duplicate and the
    // caller's stays open, along with any lock on it.
    const int listing = ::dup(directory);
    if (listing < 0) return names;
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
        ::close(listing);
        return names;
    }
    // The names are collected before the caller deletes anything, so the directory does not change
    // while it is being read.
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

void remove_abandoned(int parent, const std::string& name, FunctionRef<bool(std::string_view)> is_own_file) {
    // Later steps go through this descriptor, so the owner check, the lock and the deletions all
    // concern the same directory even if the name is reused meanwhile.
    UniqueFd directory(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!directory || ::fstat(directory.get(), &status) != 0 || status.st_uid != ::geteuid()) return;
    // A live owner, or a child it forked, still holds the lock.
    if (::flock(directory.get(), LOCK_EX | LOCK_NB) != 0) return;
    for (const std::string& entry : entry_names(directory.get()))
        if (is_own_file(entry)) ::unlinkat(directory.get(), entry.c_str(), 0);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);  // fails when anything else is left inside
}

UniqueFd hold_scratch_directory(const std::filesystem::path& directory) {
    UniqueFd held(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A directory that cannot be locked is still usable; the empty handle tells the caller so.
    if (held && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) held.reset();
    return held;
}

}  // namespace

std::expected<OwnedScratchDirectory, ScratchDirectoryError> make_owned_scratch_directory(
    const std::filesystem::path& parent, std::string_view prefix) {
    const std::string owned_prefix = std::string(prefix) + std::to_string(::getpid()) + "-";
    for (std::size_t attempt = 0; attempt < name_attempts; ++attempt) {
        std::filesystem::path candidate = parent / (owned_prefix + random_name_characters(scratch_random_part_length));
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            ::chmod(candidate.c_str(), 0700);  // exactly owner-only, whatever the umask left
            UniqueFd held = hold_scratch_directory(candidate);
            return OwnedScratchDirectory{std::move(candidate), std::move(held)};
        }
        // A taken name leads to another random one; other errors, such as a missing parent, would
        // fail for every name and end the search.
        if (errno != EEXIST && errno != EADDRINUSE)
            return std::unexpected(ScratchDirectoryError{{errno, std::generic_category()}, std::move(candidate)});
    }
    return std::unexpected(ScratchDirectoryError{std::make_error_code(std::errc::file_exists), parent});
}

void remove_abandoned_scratch_directories(const std::filesystem::path& parent, std::string_view prefix,
                                          FunctionRef<bool(std::string_view)> is_own_file) {
    const UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return;
    for (const std::string& name : entry_names(folder.get())) {
        const pid_t owner = owner_of(name, prefix);
        // The test for 0 comes first because kill would take 0 as the caller's own process group.
        // This process's directories are skipped whether or not they are locked.
        if (owner > 0 && owner != ::getpid() && process_is_gone(owner)) remove_abandoned(folder.get(), name, is_own_file);
    }
}

}  // namespace vantu::platform
