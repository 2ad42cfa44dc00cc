#pragma once

// 8-bit RGB PNG written with our own row filter and zlib, byte for byte what libpng writes at
// its defaults: signature, IHDR, IDAT chunks of 8192 bytes and a shorter last one, IEND; zlib
// at its default level, window 15, memory level 8, filtered strategy.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <span>
#include <string>

namespace vantu::image_io {

// False where libpng writes differently: filtered data of at most 16 KiB get a smaller zlib
// window, and a side beyond libpng's million-pixel limit is refused.
bool png_stream_writer_fits(std::uint32_t width, std::uint32_t height);

// Writes the whole PNG to `file` (its write errors are left in the stream for the caller);
// `pixels` holds width x height x 3 bytes. The error is zlib's text.
std::expected<void, std::string> write_rgb8_png_stream(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                       std::span<const std::uint8_t> pixels);

}  // namespace vantu::image_io
