#pragma once

// A fixed-size buffer in front of a sink, so small writes (header cards) reach the file in
// few calls. Writes at least as large as the buffer pass straight through.

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <system_error>

#include "base/byte_sink.hpp"

namespace vantu::base {

class BufferedWriter final : public ByteSink {
public:
    BufferedWriter(ByteSink& target, std::size_t capacity);

    std::expected<void, std::error_code> write(std::span<const std::byte> bytes) override;

    // Hands everything buffered to the target. Bytes still buffered when the writer is
    // dropped are lost: a caller that wants them flushes first.
    std::expected<void, std::error_code> flush();

private:
    ByteSink& target_;
    std::unique_ptr<std::byte[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

}  // namespace vantu::base
