#pragma once

// Checksums of data blocks: SHA-1, SHA-256, SHA-512, SHA3-256 and SHA3-512 of the stored
// bytes, written as lowercase hexadecimal. The digest is fed the very bytes that are decoded,
// as they are read, so what is verified is what is used.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "xisf/xisf_error.hpp"

struct evp_md_ctx_st;

namespace vantu::xisf {

std::string hex_digest_text(std::span<const std::byte> digest);

// A running digest of one of the checksum algorithms.
class BlockDigest {
public:
    // None for a name that is no algorithm ("sha-1" and "sha1" alike).
    static std::optional<BlockDigest> named(std::string_view name);

    void update(std::span<const std::byte> bytes);

    // The digest of everything fed so far, as lowercase hexadecimal; ends the digest.
    std::string finish_hex();

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };
    explicit BlockDigest(std::unique_ptr<evp_md_ctx_st, FreeContext> context) : context_(std::move(context)) {}

    std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

class BlockChecksum {
public:
    // From a checksum attribute "algorithm:digest" (trimmed).
    static XisfResult<BlockChecksum> parse(std::string_view checksum);

    void update(std::span<const std::byte> bytes) { digest_.update(bytes); }

    // Compares the digest of everything fed so far with the one written.
    XisfResult<void> verify();

private:
    BlockChecksum(BlockDigest digest, std::string written) : digest_(std::move(digest)), written_(std::move(written)) {}

    BlockDigest digest_;
    std::string written_;  // the expected digest as written (trimmed)
};

}  // namespace vantu::xisf
