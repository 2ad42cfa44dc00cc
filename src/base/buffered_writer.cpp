/*
 * Gathers small writes in a fixed buffer and passes them to the target sink in order.
 */
#include "base/buffered_writer.hpp"

#include <cstring>

namespace vantu::base {

BufferedWriter::BufferedWriter(ByteSink& target, std::size_t capacity)
    : target_(target), buffer_(new std::byte[capacity]), capacity_(capacity) {}

std::expected<void, std::error_code> BufferedWriter::write(std::span<const std::byte> bytes) {
    if (used_ + bytes.size() > capacity_) {
        if (auto flushed = flush(); !flushed) return flushed;
    }
    // Input this large finds the buffer empty by now, so sending it straight on keeps the byte
    // order.
    if (bytes.size() >= capacity_) return target_.write(bytes);
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
}

std::expected<void, std::error_code> BufferedWriter::flush() {
    if (used_ == 0) return {};
    const std::size_t count = used_;
    // Cleared before the write, so bytes of a failed write are not sent again.
    used_ = 0;
    return target_.write(std::span(buffer_.get(), count));
}

}  // namespace vantu::base
