#pragma once

// TLE text that arrives in chunks (a download being decoded), read on the pool piece by
// piece while the rest is still arriving. The records and the UTF-8 verdict are those of
// reading the whole text at once.

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/threads/pool_scope.hpp"
#include "satellites/tle_text_pieces.hpp"
#include "satellites/tle_text_reader.hpp"

namespace vantu::satellites {

struct StreamedTleText {
    std::optional<std::string> invalid_utf8;  // as base::utf8_error_text of the whole text
    TleTextRecords read;                      // as read_tle_text_records of the whole text
};

class TleTextStream {
public:
    explicit TleTextStream(std::size_t piece_bytes = tle_piece_bytes);
    TleTextStream(const TleTextStream&) = delete;
    TleTextStream& operator=(const TleTextStream&) = delete;
    ~TleTextStream();

    // The next bytes of the text; whole lines go to the pool once enough arrived. Waits only
    // when the pool falls behind by more than a few MiB (the caller's own work comes first),
    // and never raises (it runs inside transfer callbacks): a failure is kept for `finish`.
    void append(std::string_view bytes) noexcept;
    // Ends the text and waits for its pieces; the stream is spent afterwards. Raises the first
    // failure of appending or of reading a piece.
    StreamedTleText finish();

private:
    struct Piece {
        std::string text;  // freed once read
        std::size_t first_index = 0;
        std::optional<std::string> invalid_utf8;
        TlePieceRecords read;
        std::exception_ptr failure;
        std::optional<platform::PoolJob> job;
    };

    void start_pieces(bool at_end);
    std::size_t next_piece_length(bool at_end);
    void start_piece(std::size_t length);

    std::size_t piece_bytes_;
    std::size_t max_reading_;
    std::string filling_;        // the text not yet in a piece, from `consumed_` on
    std::size_t consumed_ = 0;
    std::size_t last_break_ = 0;  // filling_ up to here ends with its last "\n" (0: none)
    std::size_t scanned_ = 0;     // no "\n" in filling_ between a piece's least end and here
    std::size_t taken_ = 0;       // bytes of the text before filling_
    std::exception_ptr failure_;
    std::deque<Piece> pieces_;
    std::size_t pieces_waited_ = 0;
    std::atomic<std::size_t> pieces_read_{0};
    platform::PoolScope scope_;
};

}  // namespace vantu::satellites
