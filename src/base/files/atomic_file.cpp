#include "base/files/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/files/containing_folder.hpp"
#include "platform/files/descriptor_write.hpp"
#include "base/files/exclusive_file.hpp"
#include "base/path_display.hpp"
#include "platform/files/output_location.hpp"
#include "platform/files/random_name.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"

namespace vantu::base {
namespace {

constexpr std::size_t kMaxNameAttempts = 65'536;

std::error_code last_error() { return {errno, std::system_category()}; }

constexpr std::size_t kRandomCharacters = 6;

// "." + the destination's file name + "." + six random characters, in its folder. Where the
// folder's file system takes no name that long, the file name is cut at the start of a UTF-8
// character to fit, so a temporary name can be made wherever the destination's can.
std::filesystem::path temporary_name(const std::filesystem::path& folder, const std::filesystem::path& destination) {
    std::string name = destination.filename().native();
    if (const auto limit = platform::file_name_limit(folder)) {
        const std::size_t added = kRandomCharacters + 2;  // the two dots
        const std::size_t room = std::size_t(*limit) > added ? std::size_t(*limit) - added : 0;
        name = base::utf8_prefix(name, room);
    }
    return folder / ("." + name + "." + platform::random_name_characters(kRandomCharacters));
}

// An unnamed file in `folder`; none (errno kept) where the filesystem or kernel has none.
int open_unnamed_file(const std::filesystem::path& folder) {
    int descriptor;
    do {
        descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// The errors of a filesystem or kernel without unnamed files, as opposed to a folder that
// cannot hold any file.
bool lacks_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

std::expected<AtomicFile, TempFileError> AtomicFile::create(const std::filesystem::path& destination) {
    const auto refused = [&](std::error_code code, std::string_view text) {
        return std::unexpected(TempFileError{code, at_path(text, destination)});
    };
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(platform::containing_folder(destination), error);
    if (error) return refused(error, error.message());
    if (const int descriptor = open_unnamed_file(folder); descriptor >= 0) return AtomicFile(descriptor, {}, destination);
    if (const std::error_code code = last_error(); !lacks_unnamed_files(code.value())) return refused(code, code.message());
    for (std::size_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        std::filesystem::path candidate = temporary_name(folder, destination);
        const auto descriptor = open_new_file(candidate, O_RDWR, 0666);
        if (descriptor) return AtomicFile(*descriptor, std::move(candidate), destination);
        if (descriptor.error() != std::errc::file_exists) return refused(descriptor.error(), descriptor.error().message());
    }
    return refused(std::make_error_code(std::errc::file_exists), "too many temporary files exist");
}

std::expected<AtomicFile, std::error_code> AtomicFile::create_at(std::filesystem::path temp_path,
                                                                 std::filesystem::path destination) {
    if (::unlink(temp_path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    const int descriptor = VANTU_TRY(open_new_file(temp_path, O_RDWR | O_NOFOLLOW, 0666));
    return AtomicFile(descriptor, std::move(temp_path), std::move(destination));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      synced_(other.synced_),
      committed_(std::exchange(other.committed_, true)),
      temp_path_(std::move(other.temp_path_)),
      destination_(std::move(other.destination_)) {}

AtomicFile::~AtomicFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!committed_ && is_named()) ::unlink(temp_path_.c_str());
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

std::expected<void, std::error_code> AtomicFile::link_into_place() {
    // The descriptor's link in /proc names the file for linkat, which no unprivileged process
    // can link by descriptor alone.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination_.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    if (errno != EEXIST) return std::unexpected(last_error());
    // linkat never replaces a name: the file gets a fresh name of its own and is renamed over
    // the destination, which leaves a name behind only if the process dies between the two.
    const std::filesystem::path folder = platform::containing_folder(destination_);
    for (std::size_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const std::filesystem::path staged = temporary_name(folder, destination_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, staged.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(last_error());
        }
        if (std::rename(staged.c_str(), destination_.c_str()) == 0) return {};
        const std::error_code renaming = last_error();
        ::unlink(staged.c_str());
        return std::unexpected(renaming);
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, std::error_code> AtomicFile::commit() {
    if (!synced_) VANTU_TRY(sync());
    if (is_named()) {
        if (std::rename(temp_path_.c_str(), destination_.c_str()) != 0) return std::unexpected(last_error());
    } else {
        VANTU_TRY(link_into_place());
    }
    committed_ = true;
    ::close(std::exchange(descriptor_, -1));
    return {};
}

std::expected<void, std::error_code> AtomicFile::discard() {
    ::close(std::exchange(descriptor_, -1));
    committed_ = true;  // nothing is left for the destructor
    if (is_named() && ::unlink(temp_path_.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace vantu::base
