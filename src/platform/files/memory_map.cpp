/*
 * Opens a file through open_input_file, maps its whole length and hands the mapping to a move-only
 * object that unmaps it. An empty file is held as a null pointer with size 0, the same state a
 * moved-from object is left in, so a null pointer means there is nothing to unmap.
 */
#include "platform/files/memory_map.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/files/input_file.hpp"

namespace vantu::platform {
namespace {

std::unexpected<std::error_code> last_error() { return std::unexpected(std::error_code(errno, std::system_category())); }

}  // namespace

std::expected<ReadOnlyMemoryMap, std::error_code> ReadOnlyMemoryMap::map_file(const std::filesystem::path& path) {
    const auto file = open_input_file(path);
    if (!file) return std::unexpected(file.error());
    struct stat status {};
    if (::fstat(file->get(), &status) != 0) return last_error();
    const auto size = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of 0; an empty file is an empty map.
    if (size == 0) return ReadOnlyMemoryMap(nullptr, 0);
    // The mapping outlives the descriptor, which `file` closes on return.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->get(), 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    if (data == MAP_FAILED) return last_error();
    return ReadOnlyMemoryMap(static_cast<const std::byte*>(data), size);
}

std::expected<ReadOnlyMemoryMap, std::string> ReadOnlyMemoryMap::open(const std::filesystem::path& path) {
    auto map = map_file(path);
    if (!map) return std::unexpected(map.error().message());
    return std::move(*map);
}

ReadOnlyMemoryMap::ReadOnlyMemoryMap(ReadOnlyMemoryMap&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyMemoryMap& ReadOnlyMemoryMap::operator=(ReadOnlyMemoryMap&& other) noexcept {
    // Without this test a self-move would unmap the bytes and then keep nothing.
    if (this != &other) {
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
