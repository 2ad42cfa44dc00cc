/*
 * Collects bytes in one buffer while a pool job hashes the other, with one job at a time so that
 * blocks enter the digest in stream order.
 */
#include "base/pipelined_sha256.hpp"

#include <utility>

namespace vantu::base {
namespace {

constexpr std::size_t block_bytes = std::size_t{1} << 20;

}  // namespace

PipelinedSha256::~PipelinedSha256() {
    // The job uses this object's members, so they must outlive it.
    if (job_) job_->wait();
}

void PipelinedSha256::update(std::span<const std::byte> bytes) {
    filling_.insert(filling_.end(), bytes.begin(), bytes.end());
    if (filling_.size() < block_bytes) return;
    // The running job still reads hashing_, so it must end before the swap.
    wait();
    filling_.swap(hashing_);
    filling_.clear();
    job_ = scope_.start([this]() noexcept {
        try {
            digest_.update(hashing_);
        } catch (...) {
            failure_ = std::current_exception();
        }
    });
}

Sha256Digest PipelinedSha256::finish() {
    wait();
    digest_.update(filling_);
    return digest_.finish();
}

void PipelinedSha256::wait() {
    if (!job_) return;
    job_->wait();
    job_.reset();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace vantu::base
