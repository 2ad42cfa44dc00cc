#pragma once

// Checksums of data blocks: SHA-1, SHA-256, SHA-512, SHA3-256 and SHA3-512 of the stored
// bytes, written as lowercase hexadecimal. The digest is fed the very bytes that are decoded,
// as they are read, so what is verified is what is used.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "xisf/xisf_error.hpp"

struct evp_md_ctx_st;

namespace vantu::xisf {

std::string hex_digest_text(std::span<const std::byte> digest);

class BlockChecksum {
public:
    // From a checksum attribute "algorithm:digest" (trimmed).
    static XisfResult<BlockChecksum> parse(std::string_view checksum);

    void update(std::span<const std::byte> bytes);

    // Compares the digest of everything fed so far with the one written.
    XisfResult<void> verify();

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };
    BlockChecksum(std::unique_ptr<evp_md_ctx_st, FreeContext> context, std::string written)
        : context_(std::move(context)), written_(std::move(written)) {}

    std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
    std::string written_;  // the expected digest as written (trimmed)
};

}  // namespace vantu::xisf
