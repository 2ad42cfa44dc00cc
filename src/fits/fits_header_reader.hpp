#pragma once

// Reading the blocks of one FITS header from a file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "fits/fits_error.hpp"
#include "platform/files/readable_file.hpp"

namespace vantu::fits {

// No real header comes near this; it keeps a large non-FITS file from being read whole.
inline constexpr std::size_t kMaxHeaderBlocks = 10'000;

struct HeaderBlocks {
    enum class Status {
        Complete,   // `bytes` are whole blocks, the last holding a card that begins "END "
        NotHeader,  // the first block is short or does not begin with the expected bytes
        EndOfFile,  // the file ended before such a card
    };
    Status status;
    std::vector<std::byte> bytes;
};

// Reads 2880-byte blocks from `offset` until a card beginning "END ". The first block must
// begin with `magic`. Fails on a read error, or malformed when no END comes within
// kMaxHeaderBlocks blocks.
std::expected<HeaderBlocks, FitsError> read_header_blocks(const platform::ReadableFile& file,
                                                          std::uint64_t offset, std::string_view magic);

// The primary header's blocks: "not a FITS file" unless the file begins with a whole block
// starting "SIMPLE"; malformed "header runs past EOF" when the file ends before END.
std::expected<std::vector<std::byte>, FitsError> read_primary_header(const platform::ReadableFile& file);

}  // namespace vantu::fits
