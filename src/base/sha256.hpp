#pragma once

// SHA-256 fed incrementally (OpenSSL's libcrypto underneath).

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace vantu::base {

using Sha256Digest = std::array<std::byte, 32>;

class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const std::byte> bytes);
    // Ends the hash; the object is spent afterwards.
    Sha256Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

Sha256Digest sha256(std::span<const std::byte> bytes);

}  // namespace vantu::base
