#pragma once

// Streaming zstd: a sink that compresses what it is given into one frame on its target, and
// a source that decompresses what its own source holds (frames one after another read as
// one continuous stream).

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "base/byte_sink.hpp"
#include "base/byte_source.hpp"

typedef struct ZSTD_CCtx_s ZSTD_CCtx;
typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace vantu::base {

struct ZstdCompression {
    int level = 1;
    bool content_checksum = true;
    int workers = 0;  // 0 compresses on the calling thread; more still make one frame
};

// A failure of the target keeps its code; a failure of the compressor is reported as
// std::errc::io_error, its text kept in `last_error_text`.
class ZstdCompressSink final : public ByteSink {
public:
    // Fails when the compressor cannot be set up (its text).
    static std::expected<ZstdCompressSink, std::string> create(ByteSink& target, const ZstdCompression& settings);

    ZstdCompressSink(ZstdCompressSink&&) noexcept;
    ZstdCompressSink& operator=(ZstdCompressSink&&) = delete;
    ~ZstdCompressSink();

    std::expected<void, std::error_code> write(std::span<const std::byte> bytes) override;

    // Ends the frame and hands every byte to the target.
    std::expected<void, std::error_code> finish();

    const std::string& last_error_text() const { return last_error_text_; }

private:
    ZstdCompressSink(ByteSink& target, ZSTD_CCtx* context);
    std::expected<void, std::error_code> pump(std::span<const std::byte> bytes, bool end);

    ByteSink* target_;
    ZSTD_CCtx* context_;
    std::unique_ptr<std::byte[]> output_;
    std::size_t output_capacity_;
    std::string last_error_text_;
};

// Decompression errors and a stream that ends inside a frame fail with zstd's or our text.
class ZstdDecompressSource final : public ByteSource {
public:
    static std::expected<ZstdDecompressSource, std::string> create(ByteSource& source);

    ZstdDecompressSource(ZstdDecompressSource&&) noexcept;
    ZstdDecompressSource& operator=(ZstdDecompressSource&&) = delete;
    ~ZstdDecompressSource();

    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override;

private:
    ZstdDecompressSource(ByteSource& source, ZSTD_DCtx* context);

    ByteSource* source_;
    ZSTD_DCtx* context_;
    std::unique_ptr<std::byte[]> input_;
    std::size_t input_capacity_;
    std::size_t input_begin_ = 0;
    std::size_t input_end_ = 0;
    bool source_ended_ = false;
    bool inside_frame_ = false;
};

}  // namespace vantu::base
