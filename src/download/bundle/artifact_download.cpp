/*
 * Streams an HTTP body, decoded from zstd when the request says so, into a partial file while
 * counting and hashing it. The client drives the sink: wants_body opens the file and the decoder,
 * body feeds each chunk, and both plain and decoded bytes end in deliver, the one place that
 * writes content. After the transfer, finish drains the decoder, syncs the file and compares
 * totals and digests. The client's callbacks can return only an HttpError, so the sink keeps the
 * detailed error itself and download_artifact looks there first.
 */
#include "download/bundle/artifact_download.hpp"

#include <zstd.h>

#include <memory>
#include <span>
#include <vector>

#include "base/digest_hex.hpp"
#include "base/pipelined_sha256.hpp"
#include "base/sha256.hpp"

namespace vantu::download {
namespace {

// Room for 1 MiB of output per decoder call; a chunk that expands further is handled by more turns
// of the loop in body.
constexpr std::size_t decode_buffer_bytes = 1 << 20;

std::span<const std::byte> as_bytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

// Counts, hashes and writes the body as it arrives; the first failure is kept and ends the
// transfer.
class ArtifactSink final : public ResponseSink {
public:
    ArtifactSink(const ArtifactRequest& request, const std::filesystem::path& partial,
                 const std::filesystem::path& destination, ContentObserver* observer)
        : request_(request), partial_(partial), destination_(destination), observer_(observer) {}

    std::expected<bool, HttpError> wants_body(const ResponseHead& head) override {
        // Declining the body leaves file_ empty, so an error page never creates a partial file;
        // download_artifact reports the status afterwards.
        if (head.status < 200 || head.status > 299) return false;
        const std::uint64_t expected = request_.encoded ? request_.encoded->bytes : request_.bytes;
        // The header describes the bytes on the wire, hence the encoded size for a zstd body. A
        // response without the header passes here and is held to its length by the running counts
        // instead.
        if (head.content_length && *head.content_length != expected)
            return stop({DownloadError::SizeMismatch{received_label(), expected, *head.content_length}});
        auto file = base::AtomicFile::create_at(partial_, destination_);
        if (!file) return stop(io_error("create", partial_, file.error()));
        file_.emplace(std::move(*file));
        if (request_.encoded) {
            decoder_.reset(ZSTD_createDStream());
            if (!decoder_) return stop(decompress_error("cannot create the zstd decoder"));
            decoded_.resize(decode_buffer_bytes);
        }
        return true;
    }

    std::expected<void, HttpError> body(std::string_view bytes) override {
        // A plain body leaves received_ and received_digest_ untouched, because its received bytes
        // are the content and deliver checks those.
        if (!request_.encoded) return deliver(bytes);
        received_ += bytes.size();
        // A body longer than announced is refused before it is decoded further.
        if (received_ > request_.encoded->bytes)
            return stop({DownloadError::SizeMismatch{received_label(), request_.encoded->bytes, received_}});
        received_digest_.update(as_bytes(bytes));
        ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
        // One chunk may decode to more than the buffer holds, so the decoder is called until the
        // chunk is used up. It may still hold output at that point, which the next chunk or finish
        // brings out.
        while (input.pos < input.size) {
            ZSTD_outBuffer output{decoded_.data(), decoded_.size(), 0};
            frame_status_ = ZSTD_decompressStream(decoder_.get(), &output, &input);
            if (ZSTD_isError(frame_status_)) return stop(decompress_error(ZSTD_getErrorName(frame_status_)));
            // The decoder can take input without producing anything yet, for instance part of a
            // header; skipping keeps empty chunks from the observer.
            if (output.pos == 0) continue;
            if (auto delivered = deliver({decoded_.data(), output.pos}); !delivered) return delivered;
        }
        return {};
    }

    // The kept failure, if any.
    std::optional<DownloadError>& failure() { return failure_; }

    // The transfer broke after the partial file existed.
    DownloadError transfer_failure(HttpError error) {
        // file_ is set only after wants_body accepted the response, so an encoded transfer that
        // breaks earlier is still reported as a fetch error with its URL.
        if (request_.encoded && file_) return decompress_error(error.text);
        return {DownloadError::Fetch{request_.url, std::move(error)}};
    }

    // Ends the zstd stream, syncs the file and runs the checks in their order.
    std::expected<base::AtomicFile, DownloadError> finish() {
        // With no bytes received there is no frame to complete, and the size check below deals
        // with the empty body.
        if (request_.encoded && received_ > 0) {
            // Flush what the decoder still holds, then require a complete frame.
            for (;;) {
                ZSTD_inBuffer input{nullptr, 0, 0};
                ZSTD_outBuffer output{decoded_.data(), decoded_.size(), 0};
                // Zero means the last frame is complete and fully flushed, so nothing is left to
                // drain.
                if (frame_status_ == 0) break;
                frame_status_ = ZSTD_decompressStream(decoder_.get(), &output, &input);
                if (ZSTD_isError(frame_status_)) return std::unexpected(decompress_error(ZSTD_getErrorName(frame_status_)));
                if (output.pos > 0) {
                    // Both failure paths of deliver go through stop, so failure_ is set whenever
                    // deliver fails.
                    if (auto delivered = deliver({decoded_.data(), output.pos}); !delivered) return std::unexpected(*failure_);
                } else if (frame_status_ != 0) {
                    return std::unexpected(decompress_error("the zstd stream ends inside a frame"));
                }
            }
        }
        // Needs file_, so finish may run only after wants_body has returned true. Syncing here
        // means the caller receives a file that it only has to commit.
        if (auto synced = file_->sync(); !synced) return std::unexpected(io_error("sync", partial_, synced.error()));
        if (request_.encoded) {
            const EncodedArtifact& encoded = *request_.encoded;
            // body already refuses a surplus, so a difference here means too few bytes. Comparing
            // lengths before digests reports a truncated transfer by its sizes.
            if (received_ != encoded.bytes)
                return std::unexpected(DownloadError{DownloadError::SizeMismatch{received_label(), encoded.bytes, received_}});
            const std::string received_hex = base::digest_hex(received_digest_.finish());
            if (received_hex != encoded.sha256)
                return std::unexpected(DownloadError{DownloadError::DigestMismatch{received_label(), encoded.sha256, received_hex}});
        }
        // deliver refuses content beyond the expected length, so this catches content that is too
        // short.
        if (written_ != request_.bytes)
            return std::unexpected(DownloadError{DownloadError::SizeMismatch{request_.label, request_.bytes, written_}});
        const std::string content_hex = base::digest_hex(content_digest_.finish());
        if (content_hex != request_.sha256)
            return std::unexpected(DownloadError{DownloadError::DigestMismatch{request_.label, request_.sha256, content_hex}});
        // Moves the file out of the sink, so finish can be called only once.
        return std::move(*file_);
    }

private:
    std::string received_label() const {
        return request_.encoded ? describe_zstd_transport(request_.label) : request_.label;
    }

    DownloadError decompress_error(std::string text) const {
        return {DownloadError::Io{"decompress into", partial_, std::move(text)}};
    }

    // The HttpError serves to make the client end the transfer; callers of download_artifact get
    // the error kept in failure_.
    std::unexpected<HttpError> stop(DownloadError error) {
        failure_ = std::move(error);
        return std::unexpected(HttpError{HttpErrorKind::other, "stopped by the artifact check"});
    }

    // Content that passes the expected length is refused before it is written.
    std::expected<void, HttpError> deliver(std::string_view content) {
        // The total is tested before writing: with 100 bytes expected and 90 written, a chunk of
        // 20 gives 110 and is refused whole, leaving the file at 90.
        const std::uint64_t total = written_ + content.size();
        if (total > request_.bytes) return stop({DownloadError::SizeMismatch{request_.label, request_.bytes, total}});
        if (auto written = file_->write(as_bytes(content)); !written)
            return stop(io_error("write", partial_, written.error()));
        // Hashing and the observer come after a successful write, so neither sees bytes the file
        // failed to take.
        content_digest_.update(as_bytes(content));
        if (observer_ != nullptr) observer_->content(content);
        written_ = total;
        return {};
    }

    // The request and both paths are held by reference and must outlive the sink, which lives
    // within one download_artifact call.
    const ArtifactRequest& request_;
    const std::filesystem::path& partial_;
    const std::filesystem::path& destination_;
    ContentObserver* observer_;
    // Empty until wants_body accepts a response; transfer_failure reads that as a sign of how far
    // the transfer got.
    std::optional<base::AtomicFile> file_;
    std::optional<DownloadError> failure_;
    base::PipelinedSha256 content_digest_;  // the decoded bytes, hashed beside the transfer
    std::uint64_t written_ = 0;
    base::Sha256 received_digest_;
    std::uint64_t received_ = 0;
    // The deleter is stored with the empty pointer and stays in place when wants_body resets it to
    // a new stream.
    std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> decoder_{nullptr, ZSTD_freeDStream};
    std::size_t frame_status_ = 0;  // 0 once a frame is complete
    std::vector<char> decoded_;
};

}  // namespace

std::string describe_zstd_transport(std::string_view name) { return std::string(name) + " (zstd transport)"; }

std::expected<base::AtomicFile, DownloadError> download_artifact(const HttpClient& client,
                                                                 const ArtifactRequest& request,
                                                                 const std::filesystem::path& partial,
                                                                 const std::filesystem::path& destination,
                                                                 base::CancelPoll& cancel,
                                                                 ContentObserver* observer) {
    ArtifactSink sink(request, partial, destination, observer);
    auto head = client.send({request.url, std::nullopt}, sink, cancel);
    // A stop from the sink also surfaces as a failed send, so the kept error must be looked at
    // before head or its detail would be lost.
    if (sink.failure()) return std::unexpected(std::move(*sink.failure()));
    if (!head) return std::unexpected(sink.transfer_failure(std::move(head).error()));
    // The sink declined this body and has no file, so finish must not be reached.
    if (head->status < 200 || head->status > 299)
        return std::unexpected(DownloadError{DownloadError::HttpStatus{request.url, head->status}});
    return sink.finish();
}

}  // namespace vantu::download
