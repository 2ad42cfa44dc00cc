/*
 * Maps a file read-only and unmaps it when the owning object goes. map_file does the work and
 * reports an error number with its text; open wraps it and passes on the text alone. Null data
 * with size 0 stands for both an empty file and a moved-from map, and the destructor skips it.
 */
#include "platform/memory_map.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantu::platform {
namespace {

std::unexpected<MapFailure> failure(int error) { return std::unexpected(MapFailure{error, std::system_category().message(error)}); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::expected<ReadOnlyMemoryMap, MapFailure> ReadOnlyMemoryMap::map_file(const std::filesystem::path& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return failure(errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return failure(errno);
    // Opening a folder for reading succeeds, so it has to be turned away here by its type.
    if (S_ISDIR(status.st_mode)) return failure(EISDIR);
    const auto size = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of 0; an empty file is an empty map.
    if (size == 0) return ReadOnlyMemoryMap(nullptr, 0);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    // mmap reports failure by MAP_FAILED, not null. The errno value is read before the
    // descriptor's destructor calls close, which could change it.
    if (data == MAP_FAILED) return failure(errno);
    // The mapping stays valid after the descriptor is closed on return.
    return ReadOnlyMemoryMap(static_cast<const std::byte*>(data), size);
}

std::expected<ReadOnlyMemoryMap, std::string> ReadOnlyMemoryMap::open(const std::filesystem::path& path) {
    auto map = map_file(path);
    if (!map) return std::unexpected(std::move(map.error().text));
    return std::move(*map);
}

// Empties the source, so that only one object unmaps the region.
ReadOnlyMemoryMap::ReadOnlyMemoryMap(ReadOnlyMemoryMap&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyMemoryMap& ReadOnlyMemoryMap::operator=(ReadOnlyMemoryMap&& other) noexcept {
    if (this != &other) {
        // Releases the region held so far before its address is overwritten; the self-check above
        // keeps a self-move from unmapping its own data.
        if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ReadOnlyMemoryMap::~ReadOnlyMemoryMap() {
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace vantu::platform
