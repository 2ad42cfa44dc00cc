#pragma once

// Writing a file so that readers see either the old destination or the complete new one:
// the bytes go to a fresh temporary file in the destination's folder, which is forced to the
// storage device and then moved over it. Every path out without a commit removes the
// temporary file. Where the filesystem allows it the temporary file has no name until the
// commit, so a process killed while writing leaves nothing behind.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "base/byte_sink.hpp"

namespace vantu::base {

// A failed creation: the operating system's error, and the display text that names the
// destination as the caller gave it ("… at path \"/data/m31.fits\"").
struct TempFileError {
    std::error_code code;
    std::string text;
};

class AtomicFile final : public ByteSink {
public:
    // Creates an unnamed file in the destination's folder ("." when it has none), with mode
    // 0666 less the umask. Where the filesystem has no unnamed files, it creates "." + the
    // destination's file name (cut where the whole would be longer than the folder's file
    // system takes) + "." + six random letters or digits there instead, exclusively; a name
    // that exists already is drawn again, up to 65,536 times.
    static std::expected<AtomicFile, TempFileError> create(const std::filesystem::path& destination);

    // Creates the caller's temporary path (names that are unique by construction, such as a
    // process id and a counter). A file or link left there by a process that ended is removed
    // first; the path is then created exclusively, never through a symbolic link.
    static std::expected<AtomicFile, std::error_code> create_at(std::filesystem::path temp_path,
                                                                 std::filesystem::path destination);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    std::expected<void, std::error_code> write(std::span<const std::byte> bytes) override;

    // Forces the contents to the device, so that they can be checked before the commit.
    std::expected<void, std::error_code> sync();

    // Forces the contents to the device (unless `sync` did) and moves the file over the
    // destination, replacing a file that is there. On failure the temporary file is removed
    // when this is dropped.
    std::expected<void, std::error_code> commit();

    // Closes and removes the temporary file, reporting a failed removal.
    std::expected<void, std::error_code> discard();

    // The open temporary file, read and write, for another process to write through
    // (/dev/fd/N); valid until the commit or the discard.
    int descriptor() const { return descriptor_; }
    // Whether the temporary file has a name that a killed process would leave behind.
    bool is_named() const { return !temp_path_.empty(); }

private:
    AtomicFile(int descriptor, std::filesystem::path temp_path, std::filesystem::path destination)
        : descriptor_(descriptor), temp_path_(std::move(temp_path)), destination_(std::move(destination)) {}

    // Gives the unnamed file the destination's name.
    std::expected<void, std::error_code> link_into_place();

    int descriptor_ = -1;
    bool synced_ = false;
    bool committed_ = false;
    std::filesystem::path temp_path_;  // empty for an unnamed file
    std::filesystem::path destination_;
};

}  // namespace vantu::base
