#pragma once

// Whether a file can be made at a path before any work goes into it: its folder exists, is a
// folder this process may create files in, and the path itself is not a folder.

#include <expected>
#include <filesystem>
#include <system_error>

namespace vantu::platform {

struct UnwritableOutput {
    enum class Kind { MissingFolder, NotAFolder, FolderNotWritable, OutputIsAFolder };
    Kind kind;
    std::filesystem::path folder;  // the output's folder as written ("." for a bare file name)
    std::error_code error;         // what the system answered
};

// The folder that holds the file at `path`, as written: its parent, "." when it has none.
std::filesystem::path containing_folder(const std::filesystem::path& path);

// Links are followed. Creating files needs write and search permission on the folder; a
// read-only file system refuses them too.
std::expected<void, UnwritableOutput> check_output_location(const std::filesystem::path& output);

}  // namespace vantu::platform
