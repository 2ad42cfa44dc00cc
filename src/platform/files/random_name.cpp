#include "platform/files/random_name.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace vantu::platform {

// Bytes of 248 and above are drawn again, so the remainder is unbiased.
std::string random_name_characters(std::size_t count) {
    constexpr std::string_view characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name;
    while (name.size() < count) {
        std::array<std::uint8_t, 16> bytes;
        const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) continue;  // interrupted; the entropy pool never runs dry once seeded
        for (ssize_t i = 0; i < got && name.size() < count; ++i) {
            if (bytes[i] < 248) name += characters[bytes[i] % characters.size()];
        }
    }
    return name;
}

}  // namespace vantu::platform
