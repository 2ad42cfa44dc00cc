#pragma once

// The directory of a PNG frame sequence and the staging folder its new frames are written into
// beside it: the earlier frames are replaced only once every new frame is written, so a write
// that fails or stops leaves the earlier set whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "parallax/options/parallax_error.hpp"
#include "platform/files/scratch_ownership.hpp"

namespace vantu::parallax {

// "frame-", five or more ASCII digits, ".png", case-sensitively: the names PngFrameSink writes.
bool is_png_frame_file_name(std::string_view name);

// Creates `directory` with its missing parents (a link to nothing is refused by name), then a
// new empty folder owned by this process (platform/scratch_ownership.hpp) in the folder that
// holds it: ".{name}.frames-", the process id, "-" and six random letters or digits. A staging
// folder of the same directory whose owner was killed is removed first, with the frame files
// in it. Io "creating" with the path concerned.
std::expected<platform::OwnedScratchDirectory, VideoError> make_png_staging_directory(
    const std::filesystem::path& directory);

// Moves the staged frames 0 to count - 1 into `directory`, each over its earlier namesake, then
// removes the earlier frame files the new set does not replace, then the staging folder. Io
// "replacing", "listing" or "removing" with the path concerned; other entries stay.
std::expected<void, VideoError> replace_png_frames(const std::filesystem::path& staging,
                                                   const std::filesystem::path& directory, std::uint64_t count);

// Removes what a write that did not finish staged: its frames 0 to count - 1 (and one being
// written), then the folder. Failures are ignored.
void discard_png_staging(const std::filesystem::path& staging, std::uint64_t count);

}  // namespace vantu::parallax
