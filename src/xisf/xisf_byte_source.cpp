/*
 * Serves a block's bytes from a file range or from memory through one cursor. read() fetches
 * through read_ahead(), then feeds the checksum and moves the cursor.
 */
#include "xisf/xisf_byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace vantu::xisf {

XisfResult<std::size_t> BlockByteSource::read_ahead(std::uint64_t offset, std::span<std::byte> buffer) const {
    if (offset >= remaining_) return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_ - offset));
    if (file_ != nullptr) return io_result(file_->read_at(position_ + offset, buffer.first(wanted)));
    // Skipped for zero bytes, since memcpy must not be given null pointers even then.
    if (wanted > 0) std::memcpy(buffer.data(), bytes_.data() + position_ + offset, wanted);
    return wanted;
}

XisfResult<std::size_t> BlockByteSource::read(std::span<std::byte> buffer) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
    const std::size_t delivered = VANTU_TRY(read_ahead(0, buffer.first(wanted)));
    if (checksum_ != nullptr) checksum_->update(buffer.first(delivered));
    // A failed read returns before this, leaving cursor and digest untouched.
    position_ += delivered;
    // A file that ends inside the block ends the block there.
    remaining_ = delivered < wanted ? 0 : remaining_ - delivered;
    return delivered;
}

}  // namespace vantu::xisf
