#include "satellites/tle_text_stream.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/utf8_error_text.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::satellites {
namespace {

// The most text that waits for a free worker before the caller helps reading it.
constexpr std::size_t max_waiting_bytes = std::size_t{4} << 20;

}  // namespace

// Pieces are read by all workers but one, which stays free for the caller's own pool jobs
// (the transfer's hashing); while they are all busy the text waits in `filling_`.
TleTextStream::TleTextStream(std::size_t piece_bytes)
    : piece_bytes_(piece_bytes), max_reading_(std::max<std::size_t>(1, platform::worker_count() - 1)) {}

TleTextStream::~TleTextStream() { scope_.wait(); }

void TleTextStream::append(std::string_view bytes) noexcept {
    if (failure_) return;
    try {
        if (const std::size_t at = bytes.rfind('\n'); at != std::string_view::npos)
            last_break_ = filling_.size() + at + 1;
        filling_.append(bytes);
        start_pieces(false);
        while (filling_.size() - consumed_ > max_waiting_bytes && pieces_waited_ < pieces_.size()) {
            pieces_[pieces_waited_++].job->wait();
            start_pieces(false);
        }
    } catch (...) {
        failure_ = std::current_exception();
    }
}

// Pieces end just after a "\n", which never lies inside a UTF-8 sequence: each piece is
// checked on its own, and each holds whole lines.
std::size_t TleTextStream::next_piece_length(bool at_end) {
    const std::size_t left = filling_.size() - consumed_;
    // Keeping up, everything up to the last break goes at once, and nothing is copied.
    if (!at_end && consumed_ == 0 && last_break_ >= piece_bytes_ && last_break_ <= 4 * piece_bytes_) return last_break_;
    if (left <= piece_bytes_) return at_end ? left : 0;
    const std::size_t cut = filling_.find('\n', std::max(consumed_ + piece_bytes_, scanned_));
    if (cut != std::string::npos) return cut + 1 - consumed_;
    scanned_ = filling_.size();
    return at_end ? left : 0;
}

// While workers are free (at the end, regardless), pieces are cut from the front of what
// waits, about `piece_bytes_` long, so that a backlog still spreads over the workers.
void TleTextStream::start_pieces(bool at_end) {
    while (at_end || pieces_.size() - pieces_read_.load(std::memory_order_acquire) < max_reading_) {
        const std::size_t length = next_piece_length(at_end);
        if (length == 0) break;
        start_piece(length);
    }
    if (consumed_ > 0 && consumed_ >= filling_.size() / 2) {
        filling_.erase(0, consumed_);
        last_break_ = last_break_ > consumed_ ? last_break_ - consumed_ : 0;
        scanned_ = scanned_ > consumed_ ? scanned_ - consumed_ : 0;
        consumed_ = 0;
    }
}

void TleTextStream::start_piece(std::size_t length) {
    Piece& piece = pieces_.emplace_back();
    piece.first_index = taken_;
    if (consumed_ == 0 && length == last_break_) {
        piece.text = std::exchange(filling_, std::string());
        filling_.assign(piece.text, length);
        piece.text.resize(length);
        last_break_ = scanned_ = 0;
    } else {
        piece.text.assign(filling_, consumed_, length);
        consumed_ += length;
    }
    taken_ += length;
    piece.job = scope_.start([this, &piece]() noexcept {
        try {
            piece.invalid_utf8 = base::utf8_error_text(piece.text, piece.first_index);
            piece.read = read_tle_piece(piece.text);
        } catch (...) {
            piece.failure = std::current_exception();
        }
        std::string().swap(piece.text);
        pieces_read_.fetch_add(1, std::memory_order_release);
    });
}

StreamedTleText TleTextStream::finish() {
    if (!failure_) start_pieces(true);
    scope_.wait();
    if (failure_) std::rethrow_exception(failure_);
    StreamedTleText result;
    std::vector<TlePieceRecords> read;
    read.reserve(pieces_.size());
    for (Piece& piece : pieces_) {
        if (piece.failure) std::rethrow_exception(piece.failure);
        if (!result.invalid_utf8 && piece.invalid_utf8) result.invalid_utf8 = std::move(piece.invalid_utf8);
        read.push_back(std::move(piece.read));
    }
    pieces_.clear();
    result.read = join_tle_pieces(read);
    return result;
}

}  // namespace vantu::satellites
