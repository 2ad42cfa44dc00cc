#pragma once

// Checksums of data blocks: SHA-1, SHA-256, SHA-512, SHA3-256 and SHA3-512 of the stored
// bytes, written as lowercase hexadecimal.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "xisf/xisf_byte_source.hpp"

namespace vantu::xisf {

std::string hex_digest_text(std::span<const std::byte> digest);

// Hashes what the source delivers (1 MiB at a time) and compares with "algorithm:digest".
XisfResult<void> verify_checksum(std::string_view checksum, BlockByteSource& source);

}  // namespace vantu::xisf
