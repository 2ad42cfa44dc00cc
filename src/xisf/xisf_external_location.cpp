/*
 * Turns a location value into a path and a byte range. resolve_external_location cuts the value at
 * its last ')', sends the inside to the URL or the path resolver and opens the result to learn its
 * size. Without a suffix the range is the whole file; with one, find_indexed_block opens the file
 * again and follows a chain of index nodes, checking them and the block it finds against that
 * size.
 */
#include "xisf/xisf_external_location.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/ascii_case.hpp"
#include "base/hex_digit.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "platform/files/input_file.hpp"
#include "xisf/xisf_text.hpp"

namespace vantu::xisf {

namespace {

XisfError invalid_location(std::string_view value) {
    return XisfError::malformed("invalid data block location " + std::string(value));
}

XisfResult<std::filesystem::path> resolve_file_url(std::string_view url) {
    const auto remote = [&] { return std::unexpected(XisfError::unsupported("remote data block " + std::string(url))); };
    const auto invalid = [&] { return std::unexpected(XisfError::malformed("invalid file URL " + std::string(url))); };
    const std::size_t colon = url.find(':');
    // A value without a colon has no scheme and is reported as remote, hence Unsupported and not
    // Malformed.
    if (colon == std::string_view::npos || !base::equals_ignoring_ascii_case(url.substr(0, colon), "file")) return remote();
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return invalid();
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (!authority.empty() && !base::equals_ignoring_ascii_case(authority, "localhost")) return remote();
    const std::string_view encoded = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            decoded += encoded[i];
            continue;
        }
        // A missing digit counts as -1, so a value ending in "%4" is invalid and nothing is read
        // past the end. For "%2F" the digits 2 and 15 give 2 << 4 | 15 = 47, the slash.
        const int high = i + 1 < encoded.size() ? base::hex_digit_value(encoded[i + 1]) : -1;
        const int low = i + 2 < encoded.size() ? base::hex_digit_value(encoded[i + 2]) : -1;
        if (high < 0 || low < 0) return invalid();
        decoded += static_cast<char>(high << 4 | low);
        i += 2;
    }
    // Escapes can spell arbitrary bytes, %FF for instance; a path that the UTF-8 conversion would
    // alter is refused, not quietly changed.
    if (base::lossy_utf8(decoded) != decoded) return invalid();
    // Drive-letter paths (/C:/…) mean something only on Windows; here the path stays as it is.
    return std::filesystem::path(decoded);
}

// Takes either a path below the header's directory or an absolute one; a bare name such as
// "a.xisb" is refused. `value` serves only the error text.
XisfResult<std::filesystem::path> resolve_block_path(std::string_view inner, std::string_view value,
                                                     const DistributedContext& context) {
    static constexpr std::string_view header_dir_prefix = "@header_dir/";
    if (inner.starts_with(header_dir_prefix)) {
        if (!context.header_dir)
            return std::unexpected(XisfError::unsupported(
                "a relative block path needs the header file's directory; open the header file by path"));
        // Joined as text: a rest that starts with '/' stays below the directory.
        return std::filesystem::path(context.header_dir->native() + "/" +
                                     std::string(inner.substr(header_dir_prefix.size())));
    }
    if (inner.starts_with('/')) return std::filesystem::path(inner);
    return std::unexpected(invalid_location(value));
}

// "0x1A", "0X+1a", "26", "+26"; none for anything else.
std::optional<std::uint64_t> parse_index_id(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        if (text.starts_with('+')) text.remove_prefix(1);
        if (text.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : text) {
            const int digit = base::hex_digit_value(c);
            // Tested before the shift, because a value above UINT64_MAX >> 4 would lose its top
            // bits: sixteen significant digits fit, a seventeenth fails. "0x1A" goes 0, 1, then 1
            // << 4 | 10 = 26.
            if (digit < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
            value = value << 4 | static_cast<std::uint64_t>(digit);
        }
        return value;
    }
    const auto value = parse_unsigned_decimal(text);
    return value ? std::optional(*value) : std::nullopt;
}

std::string identifier_text(std::uint64_t identifier) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(identifier));
    return text;
}

// Copies the bytes as they lie, which gives the little-endian value on a little-endian host;
// memcpy also allows an unaligned pointer.
std::uint64_t little_u64(const std::byte* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value;
}

// Sticks at the maximum so that an oversized sum still compares as beyond the file size; a wrapped
// one could look small.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace

XisfResult<platform::ReadableFile> open_block_file(const std::filesystem::path& path) {
    auto file = platform::ReadableFile::open(path);
    if (!file && (file.error() == platform::not_a_regular_file() || file.error() == std::errc::is_a_directory))
        return std::unexpected(XisfError::io(base::lossy_utf8(path.native()) + " is not a regular file"));
    return io_result(std::move(file));
}

// The caller must pass a value that starts with "url(" or "path(", since anything but the first is
// taken to have a five-character prefix. Searching for the last ')' lets a path hold parentheses:
// "path(/a(1).xisb):0x1A" splits into "/a(1).xisb" and ":0x1A".
XisfResult<ExternalLocation> resolve_external_location(std::string_view value, const DistributedContext& context) {
    const bool is_url = value.starts_with("url(");
    const std::size_t prefix = is_url ? 4 : 5;
    const std::size_t close = value.rfind(')');
    if (close == std::string_view::npos || close < prefix) return std::unexpected(invalid_location(value));
    const std::string_view inner = base::trim_white_space(value.substr(prefix, close - prefix));
    const std::string_view suffix = value.substr(close + 1);

    ExternalLocation location;
    location.path = is_url ? VANTU_TRY(resolve_file_url(inner)) : VANTU_TRY(resolve_block_path(inner, value, context));
    // The file is opened before the suffix is looked at, so a missing file is reported ahead of a
    // bad index id.
    const std::uint64_t file_size = VANTU_TRY(io_result(VANTU_TRY(open_block_file(location.path)).size()));
    if (suffix.empty()) {
        location.size = file_size;
        return location;
    }
    if (!suffix.starts_with(':')) return std::unexpected(invalid_location(value));
    const auto identifier = parse_index_id(base::trim_white_space(suffix.substr(1)));
    if (!identifier) return std::unexpected(invalid_location(value));
    std::tie(location.position, location.size) = VANTU_TRY(find_indexed_block(location.path, file_size, *identifier));
    return location;
}

// The file starts with a 16-byte header, and the first node follows at 16. A node is 16 bytes,
// with the entry count at offset 0 and the next node's position at 8, followed by 40-byte entries
// holding identifier, position and length in their first 24 bytes. A next position of 0 ends the
// chain.
XisfResult<std::pair<std::uint64_t, std::uint64_t>> find_indexed_block(const std::filesystem::path& path,
                                                                       std::uint64_t file_size,
                                                                       std::uint64_t identifier) {
    const auto fault = [&](const std::string& message) {
        return std::unexpected(XisfError::malformed(base::lossy_utf8(path.native()) + ": " + message));
    };
    const platform::ReadableFile file = VANTU_TRY(open_block_file(path));
    std::array<std::byte, 16> header;
    const auto got = file.read_at(0, header);
    if (!got || *got < header.size() || std::memcmp(header.data(), "XISB0100", 8) != 0)
        return fault("not an XISF data blocks file");

    // 8192 / 40 gives 204 entries, or 8160 bytes, per read, so memory stays fixed however large a
    // node's count is.
    constexpr std::size_t kEntryBytes = 40, kEntriesPerRead = 8192 / kEntryBytes;
    std::array<std::byte, kEntriesPerRead * kEntryBytes> entries;
    std::set<std::uint64_t> visited;
    for (std::uint64_t node = 16;;) {
        // A next position that leads back to an earlier node would otherwise keep the loop running
        // forever.
        if (!visited.insert(node).second) return fault("the block index loops");
        const auto node_got = file.read_at(node, header);
        if (!node_got || *node_got < header.size()) return fault("the block index is truncated");
        std::uint32_t count;
        std::memcpy(&count, header.data(), 4);
        const std::uint64_t next = little_u64(header.data() + 8);
        // Checks the node's whole extent before its entries are read: a node at 16 with 2 entries
        // ends at 16 + 16 + 80 = 112, which must not exceed the file size.
        if (saturating_add(saturating_add(node, 16), std::uint64_t{count} * kEntryBytes) > file_size)
            return fault("the block index is truncated");
        for (std::uint64_t done = 0; done < count;) {
            const std::size_t batch = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kEntriesPerRead));
            const std::span<std::byte> piece(entries.data(), batch * kEntryBytes);
            const std::size_t read = VANTU_TRY(io_result(file.read_at(node + 16 + done * kEntryBytes, piece)));
            if (read < piece.size()) return fault("the block index is truncated");
            for (std::size_t e = 0; e < batch; ++e) {
                const std::byte* entry = piece.data() + e * kEntryBytes;
                const std::uint64_t position = little_u64(entry + 8), length = little_u64(entry + 16);
                // An entry at position 0 is passed over even when its identifier matches, and the
                // search goes on.
                if (position == 0 || little_u64(entry) != identifier) continue;
                std::uint64_t end;
                if (__builtin_add_overflow(position, length, &end) || end > file_size)
                    return fault("block " + identifier_text(identifier) + " is outside the file");
                return std::pair(position, length);
            }
            done += batch;
        }
        if (next == 0) return fault("the block index has no block " + identifier_text(identifier));
        node = next;
    }
}

}  // namespace vantu::xisf
