/*
 * Loads a header block by block into one growing buffer, stopping at the block that holds the END
 * card. Outcomes that depend on the file's content come back as a status, so that callers can
 * judge them: the extension walk simply stops, while read_primary_header turns them into errors.
 */
#include "fits/fits_header_reader.hpp"

#include <cstring>
#include <span>
#include <string>

#include "base/result.hpp"
#include "fits/fits_card.hpp"

namespace vantu::fits {

namespace {

// Looks only at card boundaries, so "END " inside a card's value or comment does not count. The
// pointer must have a whole block behind it.
bool block_has_end_card(const std::byte* block) {
    for (std::size_t card = 0; card < kBlockBytes; card += kCardBytes)
        if (std::memcmp(block + card, "END ", 4) == 0) return true;
    return false;
}

// The two magic bytes every gzip stream starts with.
bool starts_gzip(std::span<const std::byte> bytes) {
    return bytes.size() >= 2 && bytes[0] == std::byte{0x1f} && bytes[1] == std::byte{0x8b};
}

}  // namespace

std::expected<HeaderBlocks, FitsError> read_header_blocks(const platform::ReadableFile& file,
                                                          std::uint64_t offset, std::string_view magic) {
    HeaderBlocks result{HeaderBlocks::Status::Complete, {}};
    for (std::size_t block = 0; block < kMaxHeaderBlocks; ++block) {
        const std::size_t start = result.bytes.size();
        result.bytes.resize(start + kBlockBytes);
        const auto got = file.read_at(offset + start, std::span(result.bytes).subspan(start));
        if (!got) return std::unexpected(FitsError::io(got.error()));
        // A short read means the file ended. The buffer already has its full block size, so the
        // bytes after those read are zeros.
        if (*got < kBlockBytes) {
            result.status = block == 0 ? HeaderBlocks::Status::NotHeader : HeaderBlocks::Status::EndOfFile;
            return result;
        }
        // Tested on the first block only, before any more is read. The rejected bytes stay in the
        // result, which is what lets read_primary_header recognise gzip.
        if (block == 0 && std::memcmp(result.bytes.data(), magic.data(), magic.size()) != 0) {
            result.status = HeaderBlocks::Status::NotHeader;
            return result;
        }
        if (block_has_end_card(result.bytes.data() + start)) return result;
    }
    return std::unexpected(
        FitsError::malformed("header has no END card within " + std::to_string(kMaxHeaderBlocks) + " blocks"));
}

std::expected<std::vector<std::byte>, FitsError> read_primary_header(const platform::ReadableFile& file) {
    HeaderBlocks blocks = VANTU_TRY(read_header_blocks(file, 0, "SIMPLE"));
    switch (blocks.status) {
        case HeaderBlocks::Status::Complete: return std::move(blocks.bytes);
        case HeaderBlocks::Status::NotHeader:
            // A .fits.gz as archives ship it: say so rather than call it no FITS file.
            if (starts_gzip(blocks.bytes))
                return std::unexpected(FitsError::unsupported("the file is gzip-compressed; decompress it first"));
            return std::unexpected(FitsError::not_fits());
        case HeaderBlocks::Status::EndOfFile: break;
    }
    return std::unexpected(FitsError::malformed("header runs past EOF"));
}

}  // namespace vantu::fits
