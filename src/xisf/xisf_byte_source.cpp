#include "xisf/xisf_byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace vantu::xisf {

XisfResult<std::size_t> BlockByteSource::read(std::span<std::byte> buffer) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
    std::size_t delivered = wanted;
    if (file_ != nullptr) {
        delivered = VANTU_TRY(io_result(file_->read_at(position_, buffer.first(wanted))));
    } else if (wanted > 0) {
        std::memcpy(buffer.data(), bytes_.data() + position_, wanted);
    }
    if (checksum_ != nullptr) checksum_->update(buffer.first(delivered));
    position_ += delivered;
    // A file that ends inside the block ends the block there.
    remaining_ = delivered < wanted ? 0 : remaining_ - delivered;
    return delivered;
}

}  // namespace vantu::xisf
