/*
 * Opens a path first and judges it afterwards, on the descriptor itself, so the file that was
 * checked is the file that is read. The stream variant builds on the descriptor variant and passes
 * ownership on to stdio.
 */
#include "platform/files/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace vantu::platform {
namespace {

class FileKindCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "vantu.file_kind"; }
    std::string message(int) const override { return "not a regular file"; }
};

std::unexpected<std::error_code> last_error() { return std::unexpected(std::error_code(errno, std::system_category())); }

}  // namespace

std::error_code not_a_regular_file() {
    // Error categories compare by address, so the codes of separate calls are equal only because
    // they share this one object.
    static const FileKindCategory category;
    // The value must not be 0, which an error_code reports as success.
    return {1, category};
}

std::expected<UniqueFd, std::error_code> open_input_file(const std::filesystem::path& path) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return last_error();
    UniqueFd file(descriptor);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return last_error();
    if (S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_regular_file());
    // Non-blocking mode was needed for the open alone; the other status flags are kept.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
    return file;
}

std::expected<std::FILE*, std::error_code> open_input_stream(const std::filesystem::path& path) {
    auto file = open_input_file(path);
    if (!file) return std::unexpected(file.error());
    // On failure fdopen leaves the descriptor open, and `file` still closes it.
    std::FILE* stream = ::fdopen(file->get(), "rb");
    if (stream == nullptr) return last_error();
    (void)file->release();  // the stream closes it now
    return stream;
}

}  // namespace vantu::platform
