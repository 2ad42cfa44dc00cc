/*
 * Holds a temporary file and its descriptor until the contents replace the destination or are
 * dropped. create or create_at opens the file, write adds bytes and marks it unsynced, and commit
 * syncs if needed and renames. synced_ and committed_ carry that state between calls and tell the
 * destructor whether a file is left to remove. A successful commit or any discard closes the
 * descriptor, so writing has to be finished by then.
 */
#include "base/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/descriptor_write.hpp"
#include "base/exclusive_file.hpp"
#include "base/path_display.hpp"
#include "platform/random_name.hpp"
#include "base/result.hpp"

namespace vantu::base {
namespace {

constexpr std::size_t kMaxNameAttempts = 65'536;

// Reads errno, so it must run before another call can change it.
std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<AtomicFile, TempFileError> AtomicFile::create(const std::filesystem::path& destination) {
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    folder = std::filesystem::absolute(folder, error);
    if (error) return std::unexpected(TempFileError{error, at_path(error.message(), destination.parent_path())});
    // Staying in the destination's folder matters because rename cannot move a file across file
    // systems.
    const std::string prefix = "." + destination.filename().native() + ".";
    for (std::size_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        std::filesystem::path candidate = folder / (prefix + platform::random_name_characters(6));
        const auto descriptor = open_new_file(candidate, O_RDWR, 0666);
        if (descriptor) return AtomicFile(*descriptor, std::move(candidate), destination);
        // Only a taken name is worth another draw; a missing folder or denied access would fail
        // again.
        if (descriptor.error() != std::errc::file_exists) {
            const std::error_code code = descriptor.error();
            return std::unexpected(TempFileError{code, at_path(code.message(), candidate)});
        }
    }
    return std::unexpected(TempFileError{std::make_error_code(std::errc::file_exists),
                                         at_path("too many temporary files exist", folder)});
}

std::expected<AtomicFile, std::error_code> AtomicFile::create_at(std::filesystem::path temp_path,
                                                                 std::filesystem::path destination) {
    // Finding nothing to remove is the normal case. unlink removes a symbolic link itself, not its
    // target.
    if (::unlink(temp_path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    const int descriptor = VANTU_TRY(open_new_file(temp_path, O_RDWR | O_NOFOLLOW, 0666));
    return AtomicFile(descriptor, std::move(temp_path), std::move(destination));
}

// The source is left with descriptor -1 and committed_ true, so its destructor neither closes nor
// unlinks what now belongs to the new object.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      synced_(other.synced_),
      committed_(std::exchange(other.committed_, true)),
      temp_path_(std::move(other.temp_path_)),
      destination_(std::move(other.destination_)) {}

AtomicFile::~AtomicFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!committed_) ::unlink(temp_path_.c_str());
}

std::expected<void, std::error_code> AtomicFile::write(std::span<const std::byte> bytes) {
    VANTU_TRY(platform::write_all_to_descriptor(descriptor_, bytes));
    synced_ = false;
    return {};
}

std::expected<void, std::error_code> AtomicFile::sync() {
    if (::fsync(descriptor_) != 0) return std::unexpected(last_error());
    synced_ = true;
    return {};
}

std::expected<void, std::error_code> AtomicFile::commit() {
    if (!synced_) VANTU_TRY(sync());
    // The contents are synced before the name changes; the other order could leave an incomplete
    // destination after a power loss.
    if (std::rename(temp_path_.c_str(), destination_.c_str()) != 0) return std::unexpected(last_error());
    committed_ = true;
    ::close(std::exchange(descriptor_, -1));
    return {};
}

std::expected<void, std::error_code> AtomicFile::discard() {
    ::close(std::exchange(descriptor_, -1));
    committed_ = true;  // nothing is left for the destructor
    // committed_ is already set, so a failed removal is reported here and not tried again by the
    // destructor.
    if (::unlink(temp_path_.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace vantu::base
