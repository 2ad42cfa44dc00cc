#pragma once

// Writing a file so that readers see either the old destination or the complete new one:
// the bytes go to a fresh temporary file beside the destination, which is forced to the
// storage device and then renamed over it. Every path out without a commit removes the
// temporary file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "base/byte_sink.hpp"

namespace vantu::base {

// A failed creation: the operating system's error, and the display text that names the
// path concerned ("… at path \"/data/.m31.fits.q7Kd2X\"").
struct TempFileError {
    std::error_code code;
    std::string text;
};

class AtomicFile final : public ByteSink {
public:
    // Creates "." + the destination's file name + "." + six random letters or digits in the
    // destination's folder ("." when it has none), exclusively, with mode 0666 less the umask.
    // A name that exists already is drawn again, up to 65,536 times.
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

    // Forces the contents to the device (unless `sync` did) and renames the file over the
    // destination, replacing a file that is there. On failure the temporary file is removed
    // when this is dropped.
    std::expected<void, std::error_code> commit();

    // Closes and removes the temporary file, reporting a failed removal.
    std::expected<void, std::error_code> discard();

    const std::filesystem::path& temp_path() const { return temp_path_; }

private:
    AtomicFile(int descriptor, std::filesystem::path temp_path, std::filesystem::path destination)
        : descriptor_(descriptor), temp_path_(std::move(temp_path)), destination_(std::move(destination)) {}

    int descriptor_ = -1;
    bool synced_ = false;
    bool committed_ = false;
    std::filesystem::path temp_path_;
    std::filesystem::path destination_;
};

}  // namespace vantu::base
