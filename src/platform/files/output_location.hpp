#pragma once

// Whether a file can be made at a path before any work goes into it: the path names a file, its
// name fits the folder's file system, its folder exists, is a folder this process may create
// files in, and the path itself is not a folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vantu::platform {

struct UnwritableOutput {
    enum class Kind { EmptyPath, NameTooLong, MissingFolder, NotAFolder, FolderNotWritable, OutputIsAFolder };
    Kind kind;
    std::filesystem::path folder;  // the output's folder as written ("." for a bare file name)
    std::error_code error;         // what the system answered
    long name_limit = 0;           // NameTooLong: the most bytes a name may have in the folder
};

// The most bytes a file name may have in `folder`, as its file system answers; none when it
// sets no limit or cannot be asked.
std::optional<long> file_name_limit(const std::filesystem::path& folder);

// Links are followed. Creating files needs write and search permission on the folder; a
// read-only file system refuses them too.
std::expected<void, UnwritableOutput> check_output_location(const std::filesystem::path& output);

}  // namespace vantu::platform
