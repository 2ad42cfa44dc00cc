#include "base/pipelined_sha256.hpp"

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::base {
namespace {

TEST(PipelinedSha256, EqualsTheOneCallDigestWhateverTheChunks) {
    std::vector<std::byte> bytes((std::size_t{5} << 20) + 17);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>((i * 2654435761u) >> 11);
    const Sha256Digest expected = sha256(bytes);
    // Chunks far below, near and above the block the pool hashes, and nothing at all.
    for (const std::size_t chunk : {std::size_t{1} << 14, (std::size_t{1} << 20) - 1, std::size_t{3} << 20}) {
        PipelinedSha256 digest;
        for (std::size_t at = 0; at < bytes.size(); at += chunk)
            digest.update(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
        EXPECT_EQ(digest.finish(), expected) << chunk;
    }
    EXPECT_EQ(PipelinedSha256().finish(), sha256({}));
}

}  // namespace
}  // namespace vantu::base
