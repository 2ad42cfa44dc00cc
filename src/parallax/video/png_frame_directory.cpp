/*
 * Readies, fills and cleans up the folder of a PNG sequence by way of a staging folder created
 * beside it. A write first makes the staging folder, then ends either by renaming the staged
 * frames into the real folder and deleting the earlier frames left over, or by discarding what was
 * staged. The frame name pattern decides which files may be deleted, so it has to agree with
 * png_frame_file_name.
 */
#include "parallax/video/png_frame_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/utf8.hpp"
#include "parallax/video/png_frame_sink.hpp"
#include "platform/files/output_location.hpp"

namespace vantu::parallax {
namespace {

// Returns the bare unexpected, so that functions with different success types can return it
// directly.
std::unexpected<VideoError> io_error(const char* step, const std::filesystem::path& path, std::string cause) {
    return std::unexpected(VideoError{VideoError::Io{step, path, std::move(cause)}});
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// The staging folder's name before its owner part: the output folder's name behind a dot, cut
// (at a character boundary) so that the whole name fits wherever the output folder's own fits.
std::string staging_prefix(const std::filesystem::path& resolved) {
    constexpr std::string_view tail = ".frames-";
    constexpr std::size_t usual_name_limit = 255;
    // When no limit can be read for the parent folder, 255 is assumed.
    const std::size_t limit = std::size_t(platform::file_name_limit(resolved.parent_path()).value_or(usual_name_limit));
    const std::size_t overhead = 1 + tail.size() + platform::longest_scratch_name_tail;
    const std::string name = resolved.filename().string();
    // A folder named "clip" gives ".clip.frames-". With a limit of 255, the fixed parts take 9
    // bytes plus the scratch tail, and the folder's name is cut to what remains; if nothing
    // remains, room is 0 instead of wrapping round.
    const std::size_t room = limit > overhead ? limit - overhead : 0;
    std::string prefix = ".";
    prefix += base::utf8_prefix(name, room);
    prefix += tail;
    return prefix;
}

}  // namespace

bool is_png_frame_file_name(std::string_view name) {
    constexpr std::string_view prefix = "frame-";
    constexpr std::string_view suffix = ".png";
    // The shortest name accepted has 6 + 5 + 4 = 15 characters, as in "frame-00000.png". Checking
    // the length first also keeps the subtraction for the digits from wrapping.
    if (name.size() < prefix.size() + 5 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<platform::OwnedScratchDirectory, VideoError> make_png_staging_directory(
    const std::filesystem::path& directory) {
    std::error_code error;
    // create_directories would only say "File exists" of a link whose target is missing.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(directory, error)) &&
        !std::filesystem::exists(std::filesystem::status(directory, error)))
        return io_error("creating", directory, "it is a symbolic link to a folder that does not exist");
    // A folder that already exists is no error here. The call has to come before canonical, which
    // fails on a path that does not exist.
    std::filesystem::create_directories(directory, error);
    if (error) return io_error("creating", directory, error.message());
    // Beside the folder the link names, so that the frames move in by renaming.
    const std::filesystem::path resolved = std::filesystem::canonical(directory, error);
    if (error) return io_error("creating", directory, error.message());
    const std::string prefix = staging_prefix(resolved);
    // The name test accepts frame files only, and the prefix ties the search to staging folders of
    // this output.
    platform::remove_abandoned_scratch_directories(resolved.parent_path(), prefix,
                                                  [](std::string_view name) { return is_png_frame_file_name(name); });
    auto made = platform::make_owned_scratch_directory(resolved.parent_path(), prefix);
    if (made) return std::move(*made);
    if (made.error().code == std::errc::file_exists)
        return io_error("creating", resolved.parent_path() / prefix, "too many temporary folders exist");
    return io_error("creating", made.error().path, made.error().code.message());
}

std::expected<void, VideoError> replace_png_frames(const std::filesystem::path& staging,
                                                   const std::filesystem::path& directory, std::uint64_t count) {
    // The new frames go in before any earlier one is deleted; rename replaces a file of the same
    // name in one step.
    for (std::uint64_t number = 0; number < count; ++number) {
        const std::string name = png_frame_file_name(number);
        if (::rename((staging / name).c_str(), (directory / name).c_str()) != 0)
            return io_error("replacing", directory / name, last_error().message());
    }
    ::rmdir(staging.c_str());
    std::error_code error;
    // Leftovers are collected first and deleted after the walk, since it is unspecified whether a
    // directory iterator notices entries removed while it runs.
    std::vector<std::filesystem::path> earlier;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) return io_error("listing", directory, error.message());
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        const std::string name = entries->path().filename().string();
        if (!is_png_frame_file_name(name)) continue;
        // A name of the new set is exactly what png_frame_file_name gives for a number below count.
        const std::string digits = name.substr(6, name.size() - 10);
        // With count 10, "frame-00007.png" belongs to the new set, while "frame-00012.png" is too
        // high and "frame-000007.png" has a zero too many, so both are deleted. The limit of 19
        // digits keeps stoull from throwing, as every 19-digit number fits in 64 bits.
        const bool replaced = (digits.size() == 5 || digits.front() != '0') && digits.size() <= 19 &&
                              std::stoull(digits) < count;
        if (!replaced) earlier.push_back(entries->path());
    }
    // A failed increment turns the iterator into the end one, so the loop stops as it does after a
    // full walk and only the error code tells them apart. No leftover has been deleted at this
    // point.
    if (error) return io_error("listing", directory, error.message());
    for (const std::filesystem::path& path : earlier) {
        std::filesystem::remove(path, error);
        if (error) return io_error("removing", path, error.message());
    }
    return {};
}

void discard_png_staging(const std::filesystem::path& staging, std::uint64_t count) {
    // The bound is inclusive to catch a frame begun but not counted: with count 3, frames 0 to 3
    // are tried. A name that is not there just makes unlink fail, and rmdir removes the folder
    // only if it is empty.
    for (std::uint64_t number = 0; number <= count; ++number) ::unlink((staging / png_frame_file_name(number)).c_str());
    ::rmdir(staging.c_str());
}

}  // namespace vantu::parallax
