#pragma once

// A private directory for one call's files: made exclusively with mode 0700 in the system
// temporary directory, removed with its contents when dropped, links removed and never
// followed.

#include <expected>
#include <filesystem>
#include <system_error>

namespace vantu::platform {

class ScratchDirectory {
public:
    // ".tmp" and six random letters or digits in $TMPDIR (or /tmp).
    static std::expected<ScratchDirectory, std::error_code> create();

    ScratchDirectory(ScratchDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ScratchDirectory& operator=(ScratchDirectory&&) = delete;
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    // A failure to remove is ignored: there is nobody left to tell.
    ~ScratchDirectory();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit ScratchDirectory(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace vantu::platform
