/*
 * Checks block bytes against a written "algorithm:digest" using OpenSSL's digests. Parsing selects
 * the algorithm and keeps the written digest; the stored bytes are then fed in, in order, and a
 * final verify ends the digest and compares the two as hexadecimal text.
 */
#include "xisf/xisf_checksum.hpp"

#include <openssl/evp.h>

#include <new>

#include "base/ascii_case.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace vantu::xisf {

namespace {

// Names match exactly, case included; null means the name is not known.
const EVP_MD* digest_named(std::string_view name) {
    if (name == "sha1" || name == "sha-1") return EVP_sha1();
    if (name == "sha256" || name == "sha-256") return EVP_sha256();
    if (name == "sha512" || name == "sha-512") return EVP_sha512();
    if (name == "sha3-256") return EVP_sha3_256();
    if (name == "sha3-512") return EVP_sha3_512();
    return nullptr;
}

}  // namespace

void BlockDigest::FreeContext::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

std::optional<BlockDigest> BlockDigest::named(std::string_view name) {
    const EVP_MD* algorithm = digest_named(name);
    if (algorithm == nullptr) return std::nullopt;
    std::unique_ptr<evp_md_ctx_st, FreeContext> context(EVP_MD_CTX_new());
    // An unknown name has already returned, so a failure here is one of OpenSSL's own setup and is
    // thrown, not returned as an empty result.
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) throw std::bad_alloc();
    return BlockDigest(std::move(context));
}

void BlockDigest::update(std::span<const std::byte> bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string BlockDigest::finish_hex() {
    std::byte digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends the context, so finish_hex() and verify() can be called once per digest.
    // `length` is the real digest size, such as 32 bytes for SHA-256, which become 64 characters.
    EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(digest), &length);
    return hex_digest_text(std::span(digest, length));
}

std::string hex_digest_text(std::span<const std::byte> digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::byte b : digest) {
        // High half first: 0xa7 gives 10, then 7, so "a7".
        text += digits[std::to_integer<unsigned>(b) >> 4];
        text += digits[std::to_integer<unsigned>(b) & 15];
    }
    return text;
}

XisfResult<BlockChecksum> BlockChecksum::parse(std::string_view checksum) {
    const std::size_t colon = checksum.find(':');
    if (colon == std::string_view::npos)
        return std::unexpected(XisfError::malformed("invalid checksum " + std::string(checksum)));
    const std::string_view name = base::trim_white_space(checksum.substr(0, colon));
    std::optional<BlockDigest> digest = BlockDigest::named(name);
    if (!digest) return std::unexpected(XisfError::unsupported("checksum algorithm " + std::string(name)));
    return BlockChecksum(std::move(*digest), std::string(base::trim_white_space(checksum.substr(colon + 1))));
}

XisfResult<void> BlockChecksum::verify() {
    const std::string computed = digest_.finish_hex();
    // Only the written digest needs lowering, as the computed one is lowercase already. A digest
    // of the wrong length fails here too, as an ordinary mismatch.
    if (base::ascii_lower(written_) != computed)
        return std::unexpected(XisfError::malformed("checksum mismatch: expected " + written_ + ", got " + computed));
    return {};
}

}  // namespace vantu::xisf
