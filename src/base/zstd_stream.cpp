/*
 * Compresses and decompresses byte streams through zstd contexts, holding one fixed-size buffer
 * per object instead of the whole data. The sink pushes compressed output to its target as the
 * buffer fills, while the source pulls compressed input when its buffer runs dry. Each object owns
 * its context and buffer but merely points at its target or source, which must outlive it. After
 * the last write the sink needs finish, because its destructor frees the context without ending
 * the frame.
 */
#include "base/zstd_stream.hpp"

#include <zstd.h>

#include <utility>

namespace vantu::base {
namespace {

std::string zstd_text(std::size_t code) { return ZSTD_getErrorName(code); }

}  // namespace

ZstdCompressSink::ZstdCompressSink(ByteSink& target, ZSTD_CCtx* context)
    : target_(&target), context_(context), output_(new std::byte[ZSTD_CStreamOutSize()]),
      output_capacity_(ZSTD_CStreamOutSize()) {}

// Leaves the moved-from sink with a null context, so that its destructor frees nothing and the
// context has one owner. That sink has no buffer either and must not be written to again.
ZstdCompressSink::ZstdCompressSink(ZstdCompressSink&& other) noexcept
    : target_(other.target_), context_(std::exchange(other.context_, nullptr)), output_(std::move(other.output_)),
      output_capacity_(other.output_capacity_), last_error_text_(std::move(other.last_error_text_)) {}

ZstdCompressSink::~ZstdCompressSink() { ZSTD_freeCCtx(context_); }

std::expected<ZstdCompressSink, std::string> ZstdCompressSink::create(ByteSink& target,
                                                                      const ZstdCompression& settings) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (context == nullptr) return std::unexpected(std::string("zstd compressor could not be created"));
    // From here the sink owns the context, so the early return below frees it.
    ZstdCompressSink sink(target, context);
    for (const auto& [parameter, value] : {std::pair{ZSTD_c_compressionLevel, settings.level},
                                           std::pair{ZSTD_c_checksumFlag, settings.content_checksum ? 1 : 0}}) {
        if (const std::size_t status = ZSTD_CCtx_setParameter(context, parameter, value); ZSTD_isError(status))
            return std::unexpected(zstd_text(status));
    }
    // A library built without threads refuses workers; compressing on this thread is the same frame.
    if (settings.workers > 0) ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, settings.workers);
    return sink;
}

// Runs zstd until the input is consumed or, with `end`, until the frame is completely flushed.
// Without `end`, zstd may keep data inside the context, so a successful write does not mean that
// its bytes have reached the target.
std::expected<void, std::error_code> ZstdCompressSink::pump(std::span<const std::byte> bytes, bool end) {
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    while (true) {
        ZSTD_outBuffer output{output_.get(), output_capacity_, 0};
        const std::size_t remaining =
            ZSTD_compressStream2(context_, &output, &input, end ? ZSTD_e_end : ZSTD_e_continue);
        if (ZSTD_isError(remaining)) {
            last_error_text_ = zstd_text(remaining);
            return std::unexpected(std::make_error_code(std::errc::io_error));
        }
        if (output.pos != 0) {
            if (auto written = target_->write({output_.get(), output.pos}); !written) return written;
        }
        // When ending, the return value counts what is left to flush, so 0 means the frame is
        // complete. Otherwise it is only a hint, and the consumed input decides.
        if (end ? remaining == 0 : input.pos == input.size) return {};
    }
}

std::expected<void, std::error_code> ZstdCompressSink::write(std::span<const std::byte> bytes) {
    if (bytes.empty()) return {};
    return pump(bytes, false);
}

std::expected<void, std::error_code> ZstdCompressSink::finish() { return pump({}, true); }

ZstdDecompressSource::ZstdDecompressSource(ByteSource& source, ZSTD_DCtx* context)
    : source_(&source), context_(context), input_(new std::byte[ZSTD_DStreamInSize()]),
      input_capacity_(ZSTD_DStreamInSize()) {}

ZstdDecompressSource::ZstdDecompressSource(ZstdDecompressSource&& other) noexcept
    : source_(other.source_), context_(std::exchange(other.context_, nullptr)), input_(std::move(other.input_)),
      input_capacity_(other.input_capacity_), input_begin_(other.input_begin_), input_end_(other.input_end_),
      source_ended_(other.source_ended_), inside_frame_(other.inside_frame_) {}

ZstdDecompressSource::~ZstdDecompressSource() { ZSTD_freeDCtx(context_); }

std::expected<ZstdDecompressSource, std::string> ZstdDecompressSource::create(ByteSource& source) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr) return std::unexpected(std::string("zstd decompressor could not be created"));
    return ZstdDecompressSource(source, context);
}

std::expected<std::size_t, std::string> ZstdDecompressSource::read(std::span<std::byte> buffer) {
    if (buffer.empty()) return 0;
    while (true) {
        // Refills only once the previous chunk is used up, since reading overwrites the buffer
        // from its start. A count of 0 marks the end of the source, which is then not read again.
        if (input_begin_ == input_end_ && !source_ended_) {
            auto count = source_->read({input_.get(), input_capacity_});
            if (!count) return std::unexpected(std::move(count).error());
            input_begin_ = 0;
            input_end_ = *count;
            source_ended_ = *count == 0;
        }
        if (input_begin_ == input_end_ && source_ended_) {
            if (inside_frame_) return std::unexpected(std::string("zstd stream ends inside a frame"));
            return 0;
        }
        ZSTD_inBuffer input{input_.get() + input_begin_, input_end_ - input_begin_, 0};
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        const std::size_t hint = ZSTD_decompressStream(context_, &output, &input);
        if (ZSTD_isError(hint)) return std::unexpected(zstd_text(hint));
        input_begin_ += input.pos;
        // Zero means a frame was fully decoded and flushed. The flag lets the check above tell a
        // clean end between frames from a truncated one.
        inside_frame_ = hint != 0;
        // A round can consume input, such as a frame header, without producing output. It then
        // loops, because returning 0 would tell the caller that the stream has ended.
        if (output.pos != 0) return output.pos;
    }
}

}  // namespace vantu::base
