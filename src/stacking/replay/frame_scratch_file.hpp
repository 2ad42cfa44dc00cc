#pragma once

// The one writer of the retained-frame store's files: little-endian 64-bit header words,
// then 32-bit float samples, through a 4 MiB buffer. Negative zero is written as zero unless
// the frame is written raw. The file must not exist yet.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace vantu::stacking {

// A file this call created and could not finish is removed; one that existed is left alone.
std::expected<void, std::error_code> write_frame_scratch_file(const std::filesystem::path& path,
                                                              std::span<const std::uint64_t> header,
                                                              std::span<const float> samples, bool raw);

}  // namespace vantu::stacking
