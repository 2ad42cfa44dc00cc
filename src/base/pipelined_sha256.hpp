#pragma once

// SHA-256 of a stream, hashed on the pool one block behind the caller: a transfer that
// decodes and writes its bytes then waits for the hash only at the end.

#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "base/sha256.hpp"
#include "platform/threads/pool_scope.hpp"

namespace vantu::base {

class PipelinedSha256 {
public:
    PipelinedSha256() = default;
    PipelinedSha256(const PipelinedSha256&) = delete;
    PipelinedSha256& operator=(const PipelinedSha256&) = delete;
    ~PipelinedSha256();

    // Copies the bytes; a full block goes to the pool once the block before is hashed.
    void update(std::span<const std::byte> bytes);
    // Ends the hash; the object is spent afterwards. Both raise what hashing raised.
    Sha256Digest finish();

private:
    void wait();

    Sha256 digest_;
    std::vector<std::byte> filling_;
    std::vector<std::byte> hashing_;
    platform::PoolScope scope_;
    std::optional<platform::PoolJob> job_;
    std::exception_ptr failure_;  // of the last job, raised by the next wait
};

}  // namespace vantu::base
