#pragma once

// Ownership of scratch directories across processes. A scratch directory is named by a
// prefix, its owner's process id, "-" and six random characters; the owner holds an exclusive
// flock on it for as long as it lives (forked children share it). A directory whose named
// owner process is gone and whose lock nobody holds was left by a killed run, and the next run
// that makes one beside it removes it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/files/unique_fd.hpp"
#include "platform/function_ref.hpp"

namespace vantu::platform {

inline constexpr std::size_t scratch_random_part_length = 6;

// The most characters make_owned_scratch_directory adds to its prefix: the largest process id
// Linux gives (7 digits), "-" and the random part.
inline constexpr std::size_t longest_scratch_name_tail = 7 + 1 + scratch_random_part_length;

struct OwnedScratchDirectory {
    std::filesystem::path path;
    // The open, locked directory; empty when it could not be locked (the directory then
    // counts as its owner's for as long as that process lives).
    UniqueFd held;
};

struct ScratchDirectoryError {
    std::error_code code;  // file_exists: every name tried was taken
    std::filesystem::path path;  // the name that failed, or `parent` when every name was taken
};

// A new directory in `parent`, mode exactly 0700, named `prefix`, this process's id, "-" and
// six random letters or digits, held by this process.
std::expected<OwnedScratchDirectory, ScratchDirectoryError> make_owned_scratch_directory(
    const std::filesystem::path& parent, std::string_view prefix);

// Removes the directories in `parent` named as make_owned_scratch_directory names them with
// `prefix` whose process is gone and whose lock is free, with the files in them whose names
// `is_own_file` accepts. Links are never followed; a directory that holds anything else, or
// is not ours, is left. Failures are ignored.
void remove_abandoned_scratch_directories(const std::filesystem::path& parent, std::string_view prefix,
                                          FunctionRef<bool(std::string_view)> is_own_file);

}  // namespace vantu::platform
