#include "xisf/xisf_checksum.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "base/unicode_text.hpp"

namespace vantu::xisf {

namespace {

const EVP_MD* digest_named(std::string_view name) {
    if (name == "sha1" || name == "sha-1") return EVP_sha1();
    if (name == "sha256" || name == "sha-256") return EVP_sha256();
    if (name == "sha512" || name == "sha-512") return EVP_sha512();
    if (name == "sha3-256") return EVP_sha3_256();
    if (name == "sha3-512") return EVP_sha3_512();
    return nullptr;
}

struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

XisfResult<std::string> digest_block(const EVP_MD* algorithm, BlockByteSource& source) {
    const std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) throw std::bad_alloc();
    std::vector<std::byte> buffer(std::size_t{1} << 20);
    for (;;) {
        const std::size_t got = VANTU_TRY(source.read(buffer));
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), got);
    }
    std::byte digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest), &length);
    return hex_digest_text(std::span(digest, length));
}

}  // namespace

std::string hex_digest_text(std::span<const std::byte> digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::byte b : digest) {
        text += digits[std::to_integer<unsigned>(b) >> 4];
        text += digits[std::to_integer<unsigned>(b) & 15];
    }
    return text;
}

XisfResult<void> verify_checksum(std::string_view checksum, BlockByteSource& source) {
    const std::size_t colon = checksum.find(':');
    if (colon == std::string_view::npos)
        return std::unexpected(XisfError::malformed("invalid checksum " + std::string(checksum)));
    const std::string_view name = base::trim_whitespace(checksum.substr(0, colon));
    const EVP_MD* algorithm = digest_named(name);
    if (algorithm == nullptr) return std::unexpected(XisfError::unsupported("checksum algorithm " + std::string(name)));
    const std::string computed = VANTU_TRY(digest_block(algorithm, source));
    const std::string_view written = base::trim_whitespace(checksum.substr(colon + 1));
    std::string expected(written);
    for (char& c : expected)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (expected != computed)
        return std::unexpected(
            XisfError::malformed("checksum mismatch: expected " + std::string(written) + ", got " + computed));
    return {};
}

}  // namespace vantu::xisf
