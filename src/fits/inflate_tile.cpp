/*
 * Decompresses one tile into a vector that grows as output arrives. Each pass offers zlib the
 * unread input and a fresh output tail, then advances by what was consumed and trims what was not
 * filled, until the stream ends, the cap is reached or an error turns up. Inflater ties the zlib
 * state to the scope, so returns and exceptions release it.
 */
#include "fits/inflate_tile.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>

namespace vantu::fits {

namespace {

FitsError gzip_error(const char* text) { return FitsError::malformed(std::string("GZIP tile: ") + text); }

class Inflater {
public:
    explicit Inflater(bool gzip) {
        // 15 + 16: a gzip member with its header and CRC-32 trailer; 15: a zlib stream.
        if (inflateInit2(&stream_, gzip ? 15 + 16 : 15) != Z_OK) throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&stream_); }
    // A copy would end the same zlib state twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
};

}  // namespace

std::expected<std::vector<std::byte>, FitsError> inflate_tile(std::span<const std::byte> bytes, std::uint64_t count) {
    // Eight bytes per pixel plus one, so an overlong stream shows: 100 pixels give 801. From 2^61
    // the product would overflow; the cap is then 0 and the result empty.
    const std::uint64_t cap = count >= (std::uint64_t{1} << 61) ? 0 : count * 8 + 1;
    const bool gzip = bytes.size() >= 2 && bytes[0] == std::byte{0x1F} && bytes[1] == std::byte{0x8B};
    Inflater inflater(gzip);
    z_stream& stream = inflater.stream();
    std::vector<std::byte> out;
    std::size_t input_used = 0;
    for (;;) {
        if (out.size() == cap) return out;  // cut: the tile checks refuse what is too long
        // Grow with the output instead of reserving the cap, which honest tiles rarely need.
        const std::size_t filled = out.size();
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
            cap - filled, std::max<std::uint64_t>({filled, bytes.size() * 4, 1 << 16})));
        out.resize(filled + std::min<std::size_t>(room, UINT_MAX));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + filled);
        stream.avail_out = static_cast<uInt>(out.size() - filled);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(bytes.data() + input_used));
        // uInt is narrower than size_t on 64-bit platforms, so a huge input is offered in pieces.
        stream.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size() - input_used, UINT_MAX));
        const uInt offered = stream.avail_in;
        const int status = inflate(&stream, Z_NO_FLUSH);
        input_used += offered - stream.avail_in;
        out.resize(out.size() - stream.avail_out);
        if (status == Z_STREAM_END) return out;
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        if (status == Z_NEED_DICT) return std::unexpected(gzip_error("stream needs a preset dictionary"));
        // Z_BUF_ERROR means no progress with these buffers and is not fatal; the next test tells
        // exhausted input from a full output.
        if (status != Z_OK && status != Z_BUF_ERROR) return std::unexpected(gzip_error(stream.msg ? stream.msg : "corrupt deflate stream"));
        if (input_used == bytes.size() && stream.avail_out != 0)
            return std::unexpected(gzip_error("stream ends early"));
    }
}

}  // namespace vantu::fits
