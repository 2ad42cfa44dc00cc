/*
 * Assembles the bytes of a TIFF block in either byte order. The entry helpers encode values into
 * TestEntry records, and build lays out the header, IFD0 and the optional directories one after
 * another through write_ifd. Offsets are not known when an entry is written, so four zero bytes
 * are reserved and patched once the target's position is fixed. Tests that damage single bytes
 * depend on this layout: IFD0 at 8, a two-byte count, then 12 bytes per entry.
 */
#pragma once

// Builds TIFF-structured EXIF blocks for the reader tests: IFD0 with optional Exif and GPS
// directories, values placed after each directory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantu::core::photo_metadata::testing {

// The count is written as given and never checked against the value's length, so a test can state
// any type and count it likes.
struct TestEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;  // stored bytes, already in the block's byte order
};

class TiffBlockBuilder {
public:
    explicit TiffBlockBuilder(bool little_endian) : little_(little_endian) {}

    std::vector<std::uint8_t> u16(std::uint16_t v) const {
        return little_ ? std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8)}
                       : std::vector<std::uint8_t>{std::uint8_t(v >> 8), std::uint8_t(v)};
    }
    std::vector<std::uint8_t> u32(std::uint32_t v) const {
        // Swapping the halves as well as the bytes gives the full order: 0x12345678 becomes 78 56
        // 34 12 in little endian and 12 34 56 78 in big endian.
        auto high = u16(std::uint16_t(v >> 16)), low = u16(std::uint16_t(v));
        auto out = little_ ? low : high;
        const auto& rest = little_ ? high : low;
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
    TestEntry ascii(std::uint16_t tag, const std::string& text) const {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        // TIFF counts the closing NUL, so "N" has count 2 and still fits in the entry, while
        // "Maker" has count 6 and is stored outside it.
        bytes.push_back(0);
        return {tag, 2, std::uint32_t(bytes.size()), bytes};
    }
    TestEntry short_value(std::uint16_t tag, std::uint16_t v) const { return {tag, 3, 1, u16(v)}; }
    // Type 5 is unsigned and type 10 signed; for the latter, pass negative numbers as their two's
    // complement bits.
    TestEntry rationals(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values,
                        std::uint16_t type = 5) const {
        std::vector<std::uint8_t> bytes;
        for (const auto& [n, d] : values) {
            for (auto part : {u32(n), u32(d)}) bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return {tag, type, std::uint32_t(values.size()), bytes};
    }

    // The block; pointer entries to the Exif and GPS directories are added to IFD0.
    std::vector<std::uint8_t> build(std::vector<TestEntry> ifd0, const std::optional<std::vector<TestEntry>>& exif,
                                    const std::optional<std::vector<TestEntry>>& gps) const {
        std::vector<std::uint8_t> out = little_ ? std::vector<std::uint8_t>{'I', 'I'} : std::vector<std::uint8_t>{'M', 'M'};
        append(out, u16(42));
        append(out, u32(8));
        // The pointers go after the caller's entries, so with two entries Exif is at index 2 and
        // GPS at 3, or GPS at 2 when there is no Exif directory.
        const std::size_t pointer_base = ifd0.size();
        if (exif) ifd0.push_back({0x8769, 4, 1, u32(0)});
        if (gps) ifd0.push_back({0x8825, 4, 1, u32(0)});
        const auto pointers = write_ifd(out, ifd0);
        std::size_t next_pointer = pointer_base;
        // This order must match the order in which the pointers were pushed above, or each pointer
        // would lead to the other directory.
        for (const auto& directory : {exif, gps}) {
            if (!directory) continue;
            patch(out, pointers[next_pointer++], std::uint32_t(out.size()));
            write_ifd(out, *directory);
        }
        return out;
    }

private:
    static void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // Overwrites four existing bytes. Positions are kept as offsets because appending may
    // reallocate the vector and invalidate iterators.
    void patch(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) const {
        const auto bytes = u32(value);
        std::copy(bytes.begin(), bytes.end(), out.begin() + std::ptrdiff_t(at));
    }
    // Writes one directory and its out-of-line values; returns each entry's value-field offset.
    std::vector<std::size_t> write_ifd(std::vector<std::uint8_t>& out, const std::vector<TestEntry>& entries) const {
        append(out, u16(std::uint16_t(entries.size())));
        std::vector<std::size_t> value_fields;
        for (const TestEntry& e : entries) {
            append(out, u16(e.tag));
            append(out, u16(e.type));
            append(out, u32(e.count));
            value_fields.push_back(out.size());
            append(out, {0, 0, 0, 0});
        }
        // A next-directory offset of zero ends the chain.
        append(out, u32(0));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& value = entries[i].value;
            // TIFF keeps values of up to four bytes in the entry itself, left-aligned, and the
            // zeros already there serve as padding. Longer values go to the end of the block, and
            // the field holds their offset.
            if (value.size() <= 4) {
                std::copy(value.begin(), value.end(), out.begin() + std::ptrdiff_t(value_fields[i]));
            } else {
                patch(out, value_fields[i], std::uint32_t(out.size()));
                append(out, value);
            }
        }
        return value_fields;
    }

    bool little_;
};

}  // namespace vantu::core::photo_metadata::testing
