#pragma once

// Reads of little-endian values at any byte position of a file's bytes.

#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace vantu::base {

static_assert(std::endian::native == std::endian::little, "file readers assume a little-endian host");

template <class T>
    requires std::is_trivially_copyable_v<T>
T load_little_endian(const std::byte* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace vantu::base
