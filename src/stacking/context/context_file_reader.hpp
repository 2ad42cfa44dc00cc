#pragma once

// Reading a live-stack context back into a stack: every section checked against the
// metadata and the container version, nothing sized by what the file claims (buffers grow
// as their bytes arrive). The reference star model is left empty unless asked for.

#include <expected>
#include <filesystem>
#include <string>

#include "base/byte_source.hpp"
#include "stacking/live/live_stack.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

enum class ReferenceStars { left_empty, selected };

// The whole file; every failure is StackError::context_read naming the path.
std::expected<LiveStack, StackError> read_context_file(const std::filesystem::path& path);

// The same with the star model of the image the stack aligns to, built from the reference
// image while the rest of the file is still being read.
std::expected<LiveStack, StackError> read_context_file_with_reference_stars(const std::filesystem::path& path);

// The same over the file's bytes from their first; a failure is the message alone.
std::expected<LiveStack, std::string> read_context_bytes(base::ByteSource& file,
                                                         ReferenceStars stars = ReferenceStars::left_empty);

}  // namespace vantu::stacking
