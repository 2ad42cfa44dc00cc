#pragma once

// Data blocks in other files: path(...) and url(file:...) locations of a distributed unit,
// and the block index of XISF data-blocks files.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/files/readable_file.hpp"
#include "xisf/xisf_block.hpp"
#include "xisf/xisf_read_context.hpp"

namespace vantu::xisf {

// The file and byte range a "url(…)" or "path(…)" location (trimmed `value`) names, with an
// optional ":index-id" after the parenthesis.
XisfResult<ExternalLocation> resolve_external_location(std::string_view value, const DistributedContext& context);

// A file a location names, opened only when it is a regular file.
XisfResult<platform::ReadableFile> open_block_file(const std::filesystem::path& path);

// (position, length) of the block with `identifier` in a data-blocks file of `file_size` bytes.
XisfResult<std::pair<std::uint64_t, std::uint64_t>> find_indexed_block(const std::filesystem::path& path,
                                                                       std::uint64_t file_size,
                                                                       std::uint64_t identifier);

}  // namespace vantu::xisf
