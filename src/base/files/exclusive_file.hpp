#pragma once

// A scratch file created for writing that must not exist yet: O_CREAT | O_EXCL | O_NOFOLLOW,
// readable and writable by its owner only, so nothing planted at the name (a link included)
// is ever written through.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

#include <sys/types.h>

#include "base/byte_sink.hpp"

namespace vantu::base {

// Opens a file that must not exist yet (O_CREAT | O_EXCL | O_CLOEXEC plus `flags`), retrying
// when a signal interrupts the open; the descriptor, or errno as an error code.
std::expected<int, std::error_code> open_new_file(const std::filesystem::path& path, int flags, mode_t mode);

class ExclusiveFile final : public ByteSink {
public:
    static std::expected<ExclusiveFile, std::error_code> create(const std::filesystem::path& path);

    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&&) = delete;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;
    ~ExclusiveFile();

    std::expected<void, std::error_code> write(std::span<const std::byte> bytes) override;
    // Closes the file, reporting what the close reports.
    std::expected<void, std::error_code> close();

private:
    explicit ExclusiveFile(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace vantu::base
