#pragma once

// The one way a file read from outside (an image, a catalog, an element file, a context, a
// photo) is opened: without blocking, so that a FIFO or a device never stalls the open, and
// refused before a byte is read unless it is a regular file.

#include <cstdio>
#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/files/unique_fd.hpp"

namespace vantu::platform {

// Opens `path` for reading (links followed). A directory fails with
// std::errc::is_a_directory, anything else that is not a regular file (a FIFO, a device,
// a socket) with not_a_regular_file(). Reads of the descriptor block as usual.
std::expected<UniqueFd, std::error_code> open_input_file(const std::filesystem::path& path);

// The same as a stdio stream, for readers that hand one to a decoder; the caller closes it
// with std::fclose.
std::expected<std::FILE*, std::error_code> open_input_stream(const std::filesystem::path& path);

// The error of a path that names neither a regular file nor a directory; its message is
// "not a regular file".
std::error_code not_a_regular_file();

}  // namespace vantu::platform
