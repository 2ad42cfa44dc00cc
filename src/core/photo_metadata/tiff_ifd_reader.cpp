/*
 * Walks the directories of a TIFF block and decodes the requested tags into an ExifBlock.
 * read_tiff_ifds checks the header, which fixes the byte order, and then drives one IfdParser:
 * entries() loads a directory as raw 12-byte records, collect() decodes the wanted ones, and
 * pointer() finds the sub-directories from the raw IFD0 records. Two kinds of failure are kept
 * apart: damaged data adds a line to the block's errors and is skipped, while a failed read of the
 * source travels up through VANTU_TRY and ends the parse.
 */
#include "core/photo_metadata/tiff_ifd_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vantu::core::photo_metadata {

namespace {

constexpr std::uint16_t exif_ifd_pointer_tag = 0x8769;
constexpr std::uint16_t gps_ifd_pointer_tag = 0x8825;
constexpr std::size_t entry_size = 12;

// Gives access to the block by offsets counted from its own start, as TIFF stores them, and
// decodes integers in the block's byte order. It keeps a reference to the source, which must
// outlive it.
class BlockReader {
public:
    BlockReader(ByteSource& source, ByteWindow block, bool little_endian)
        : source_(source), block_(block), little_endian_(little_endian) {}

    std::uint64_t length() const { return block_.length; }

    // Subtracts instead of adding offset and count, so a huge value cannot wrap around and pass
    // the check. The first test keeps the subtraction from going below zero.
    bool contains(std::uint64_t offset, std::uint64_t count) const {
        return offset <= block_.length && count <= block_.length - offset;
    }

    // Reads block bytes [offset, offset + out.size()); the caller has checked the range.
    std::expected<void, std::string> read(std::uint64_t offset, std::span<std::uint8_t> out) {
        return source_.read_exact(block_.offset + offset, out);
    }

    // The bytes 2A 00 give 42 in little-endian order, and 00 2A give 42 in big-endian order.
    std::uint16_t u16(const std::uint8_t* p) const {
        return little_endian_ ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                              : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    }
    std::uint32_t u32(const std::uint8_t* p) const {
        // Each byte is widened to 32 bits unsigned first, because shifting a promoted int left by
        // 24 could run into its sign bit.
        const std::uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
        return little_endian_ ? (a | b << 8 | c << 16 | d << 24) : (a << 24 | b << 16 | c << 8 | d);
    }

private:
    ByteSource& source_;
    ByteWindow block_;
    bool little_endian_;
};

// One directory entry with its numbers already in host order. value_field stays as raw bytes,
// since its meaning depends on type and count: it holds either the values themselves or the offset
// where they lie.
struct RawEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::array<std::uint8_t, 4> value_field;
};

const char* group_name(ExifGroup group) {
    switch (group) {
        case ExifGroup::image: return "IFD0";
        case ExifGroup::exif: return "Exif IFD";
        case ExifGroup::gps: return "GPS IFD";
    }
    return "";
}

std::string tag_text(std::uint16_t tag) {
    // Six characters such as 0x8769 and the closing NUL need 7 bytes.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", tag);
    return text;
}

// Bytes per value of the types whose size is known; 0 for the others.
std::uint64_t type_size(std::uint16_t type) {
    // The type comes straight from the data and may match no enumerator; it then passes through
    // the switch to the 0 below.
    switch (static_cast<TiffType>(type)) {
        case TiffType::byte:
        case TiffType::ascii:
        case TiffType::sbyte:
        case TiffType::undefined: return 1;
        case TiffType::short_:
        case TiffType::sshort: return 2;
        case TiffType::long_:
        case TiffType::slong:
        case TiffType::float_:
        case TiffType::ifd: return 4;
        case TiffType::rational:
        case TiffType::srational:
        case TiffType::double_: return 8;
    }
    return 0;
}

// Types that collect() decodes. Each type listed here needs a size in type_size and a case in
// decode_values, or its values would be read with size 0 or dropped.
bool decodes_values(std::uint16_t type) {
    switch (static_cast<TiffType>(type)) {
        case TiffType::byte:
        case TiffType::ascii:
        case TiffType::short_:
        case TiffType::long_:
        case TiffType::rational:
        case TiffType::sbyte:
        case TiffType::sshort:
        case TiffType::slong:
        case TiffType::srational: return true;
        default: return false;
    }
}

// Splits a field at its NULs, as one ASCII field may hold several strings. The bytes of "AB", NUL,
// "CD" give "AB" and "CD"; a closing NUL adds no extra empty string, but two NULs in a row do give
// one.
std::vector<std::string> split_ascii(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> strings;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == 0) {
            strings.emplace_back(bytes.begin() + start, bytes.begin() + i);
            start = i + 1;
        }
    }
    // Keeps a last string that has no closing NUL.
    if (start < bytes.size()) strings.emplace_back(bytes.begin() + start, bytes.end());
    return strings;
}

// Chooses the variant alternative by type: byte, short and long all widen to uint32 vectors and
// their signed forms to int32 vectors, so users of a field need not tell the widths apart. The
// element count follows from the number of bytes, which read_values has set to size times count.
ExifValues decode_values(const BlockReader& reader, std::uint16_t type,
                         std::span<const std::uint8_t> bytes) {
    switch (static_cast<TiffType>(type)) {
        case TiffType::ascii: return split_ascii(bytes);
        case TiffType::byte: return std::vector<std::uint32_t>(bytes.begin(), bytes.end());
        case TiffType::short_: {
            std::vector<std::uint32_t> values(bytes.size() / 2);
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = reader.u16(&bytes[2 * i]);
            return values;
        }
        case TiffType::long_: {
            std::vector<std::uint32_t> values(bytes.size() / 4);
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = reader.u32(&bytes[4 * i]);
            return values;
        }
        case TiffType::sbyte: {
            std::vector<std::int32_t> values(bytes.size());
            // The cast to int8_t comes before widening so that the sign is kept: the byte 0xFF
            // becomes -1, not 255.
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int8_t>(bytes[i]);
            return values;
        }
        case TiffType::sshort: {
            std::vector<std::int32_t> values(bytes.size() / 2);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<std::int16_t>(reader.u16(&bytes[2 * i]));
            return values;
        }
        case TiffType::slong: {
            std::vector<std::int32_t> values(bytes.size() / 4);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<std::int32_t>(reader.u32(&bytes[4 * i]));
            return values;
        }
        // A rational is two 32-bit numbers, numerator first. They are kept as a pair, so a zero
        // denominator is not a problem here but is left to whoever divides.
        case TiffType::rational: {
            std::vector<UnsignedRational> values(bytes.size() / 8);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = {reader.u32(&bytes[8 * i]), reader.u32(&bytes[8 * i + 4])};
            return values;
        }
        case TiffType::srational: {
            std::vector<SignedRational> values(bytes.size() / 8);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = {static_cast<std::int32_t>(reader.u32(&bytes[8 * i])),
                             static_cast<std::int32_t>(reader.u32(&bytes[8 * i + 4]))};
            return values;
        }
        default: return std::monostate{};
    }
}

// Fills block_ with fields and error lines while it reads. It owns none of its three members, so
// the reader, the wanted tags and the block must outlive it.
class IfdParser {
public:
    IfdParser(BlockReader& reader, std::span<const ExifTag> wanted, ExifBlock& block)
        : reader_(reader), wanted_(wanted), block_(block) {}

    // Reads the entries of one directory that lie inside the block. Only an I/O failure
    // of the source stops the parse.
    std::expected<std::vector<RawEntry>, std::string> entries(ExifGroup group,
                                                              std::uint64_t offset) {
        std::vector<RawEntry> entries;
        // The 2-byte entry count must fit before it can be read. A bad offset yields an empty
        // list, not a failure, so the other directories still get their turn.
        if (!reader_.contains(offset, 2)) {
            block_.errors.push_back(std::string(group_name(group)) + " offset " +
                                    std::to_string(offset) + " lies outside the EXIF block");
            return entries;
        }
        std::array<std::uint8_t, 2> count_bytes;
        VANTU_TRY(reader_.read(offset, count_bytes));
        const std::uint64_t declared = reader_.u16(count_bytes.data());
        // Whole entries that fit after the count. In a 100-byte block with a directory at offset
        // 8, room is (100 - 8 - 2) / 12 = 7, so a declared count of 10 is cut to 7 and reported.
        // The subtraction cannot wrap because contains() has just passed.
        const std::uint64_t room = (reader_.length() - offset - 2) / entry_size;
        const std::uint64_t count = std::min(declared, room);
        if (count < declared)
            block_.errors.push_back(std::string(group_name(group)) + " is truncated: " + std::to_string(count) + " of its " +
                std::to_string(declared) + " entries lie inside the EXIF block");
        // The clamped count bounds this allocation by the block's length, and the 16-bit count
        // field bounds it to 65535 entries.
        std::vector<std::uint8_t> bytes(count * entry_size);
        VANTU_TRY(reader_.read(offset + 2, bytes));
        entries.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* p = &bytes[i * entry_size];
            // Layout of an entry: tag at byte 0, type at 2, count at 4 and the value field at 8.
            RawEntry entry{reader_.u16(p), reader_.u16(p + 2), reader_.u32(p + 4), {}};
            std::copy(p + 8, p + 12, entry.value_field.begin());
            entries.push_back(entry);
        }
        return entries;
    }

    // Adds the wanted entries of one directory to the block, in the order they are stored.
    std::expected<void, std::string> collect(ExifGroup group, std::span<const RawEntry> entries) {
        for (const RawEntry& entry : entries) {
            // When a tag occurs twice, the first one stored wins. An entry whose value could not
            // be read was not stored, so a later duplicate can still supply it.
            if (!is_wanted(group, entry.tag) || block_.find(group, entry.tag) != nullptr) continue;
            ExifField field{{group, entry.tag}, entry.type, std::monostate{}};
            // A wanted field of another type is stored all the same, with its type number and no
            // values, so that users can see the tag was present.
            if (decodes_values(entry.type)) {
                auto values = VANTU_TRY(read_values(group, entry));
                // read_values has already recorded the error, so only this field is dropped.
                if (!values) continue;
                field.values = std::move(*values);
            }
            block_.fields.push_back(std::move(field));
        }
        return {};
    }

    // The offset stored in a sub-directory pointer, or none (with an error) when the
    // pointer is malformed.
    std::optional<std::uint64_t> pointer(ExifGroup target, const RawEntry& entry) {
        // Both accepted types are 4 bytes wide, so with a count of 1 the value field itself holds
        // the offset.
        const bool long_like = entry.type == static_cast<std::uint16_t>(TiffType::long_) ||
                               entry.type == static_cast<std::uint16_t>(TiffType::ifd);
        if (!long_like || entry.count != 1) {
            block_.errors.push_back(std::string(group_name(target)) + " pointer has type " +
                                    std::to_string(entry.type) + " and count " + std::to_string(entry.count));
            return std::nullopt;
        }
        // The offset is not checked here; entries() does that when it opens the directory.
        return reader_.u32(entry.value_field.data());
    }

private:
    bool is_wanted(ExifGroup group, std::uint16_t tag) const {
        return std::ranges::any_of(
            wanted_, [&](const ExifTag& t) { return t.group == group && t.number == tag; });
    }

    // The decoded values; none (with an error) when they lie outside the block.
    std::expected<std::optional<ExifValues>, std::string> read_values(ExifGroup group,
                                                                      const RawEntry& entry) {
        // Cannot overflow: at most 8 bytes times a 32-bit count stays far below the 64-bit limit.
        const std::uint64_t size = type_size(entry.type) * entry.count;
        std::vector<std::uint8_t> bytes;
        // Values of up to 4 bytes sit in the entry itself, packed from its first byte. Two shorts
        // (4 bytes) are found here, while three shorts (6 bytes) are stored elsewhere and the
        // field holds their offset. A count of 0 also comes this way and gives an empty list.
        if (size <= 4) {
            bytes.assign(entry.value_field.begin(), entry.value_field.begin() + size);
        } else {
            const std::uint64_t offset = reader_.u32(entry.value_field.data());
            if (!reader_.contains(offset, size)) {
                block_.errors.push_back(
                    "value of tag " + tag_text(entry.tag) + " in " + group_name(group) +
                    " lies outside the EXIF block");
                // This is a success that holds no values; the outer expected is kept for failed
                // reads, which end the parse.
                return std::nullopt;
            }
            // Resized only after the range check, so a false count cannot ask for more memory than
            // the block is long.
            bytes.resize(size);
            VANTU_TRY(reader_.read(offset, bytes));
        }
        return decode_values(reader_, entry.type, bytes);
    }

    BlockReader& reader_;
    std::span<const ExifTag> wanted_;
    ExifBlock& block_;
};

}  // namespace

std::expected<ExifBlock, std::string> read_tiff_ifds(ByteSource& source, ByteWindow block,
                                                     std::span<const ExifTag> wanted) {
    // The header takes 8 bytes: the byte-order mark, the number 42 and the offset of IFD0.
    VANTU_RETURN_IF(block.length < 8, std::string("EXIF block is too short for a TIFF header"));
    std::array<std::uint8_t, 8> header;
    VANTU_TRY(source.read_exact(block.offset, header));
    const bool little = header[0] == 'I' && header[1] == 'I';
    const bool big = header[0] == 'M' && header[1] == 'M';
    VANTU_RETURN_IF(!little && !big, std::string("EXIF block has no TIFF byte-order mark"));
    // The byte order must be known before any number is decoded, so the reader is built between
    // the check of the mark and that of the 42.
    BlockReader reader(source, block, little);
    VANTU_RETURN_IF(reader.u16(&header[2]) != 42,
                    std::string("EXIF block's TIFF header does not hold the number 42"));

    // The parser writes into result by reference, so result is declared before it and returned
    // only when all directories are done.
    ExifBlock result;
    IfdParser parser(reader, wanted, result);
    const auto image_entries = VANTU_TRY(parser.entries(ExifGroup::image, reader.u32(&header[4])));
    VANTU_TRY(parser.collect(ExifGroup::image, image_entries));
    // Only the pointers in IFD0 are followed, each at most once, so directories that point at each
    // other cannot cause an endless loop.
    for (const auto& [pointer_tag, group] : {std::pair{exif_ifd_pointer_tag, ExifGroup::exif},
                                            std::pair{gps_ifd_pointer_tag, ExifGroup::gps}}) {
        // Searches the raw entries rather than the collected fields, so the sub-directories are
        // found even when the pointer tags are not among the wanted ones.
        const auto entry = std::ranges::find(image_entries, pointer_tag, &RawEntry::tag);
        if (entry == image_entries.end()) continue;
        const auto offset = parser.pointer(group, *entry);
        if (!offset) continue;
        const auto entries = VANTU_TRY(parser.entries(group, *offset));
        VANTU_TRY(parser.collect(group, entries));
    }
    return result;
}

}  // namespace vantu::core::photo_metadata
